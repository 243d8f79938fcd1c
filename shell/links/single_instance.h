// One running instance per user: the first start holds a guard; a later start
// hands its working directory and arguments to it and ends with code 0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/links/second_launch.h"

namespace skelvane::shell {

// Runs a task on the main thread and returns once it has run there.
using MainThreadRunner = std::function<void(std::function<void()>)>;

class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // Gives the guard up (at the exit event); a later start becomes the first.
  virtual void release() = 0;
};

enum class InstanceRole {
  First,       // the guard is held; later launches reach on_second_launch
  HandedOver,  // this launch went to the running instance, taken in time or not: end with code 0
  Ordinary,    // a guard exists but nobody answers: run without one
};

struct InstanceStart {
  InstanceRole role = InstanceRole::Ordinary;
  std::unique_ptr<InstanceGuard> guard;  // First only
};

// The platform's form (named mutex and instance window on Windows, a lock and
// a per-user socket on Linux). on_second_launch runs on the main thread.
InstanceStart start_single_instance(std::string_view app_id, const SecondLaunch& this_launch,
                                    std::function<void(SecondLaunch)> on_second_launch, MainThreadRunner run_on_main);

}  // namespace skelvane::shell
