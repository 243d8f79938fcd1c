/*
 * Checks window and web-view labels by the shared name rule alone, with no rule of its own.
 */
#include "shell/core/label.h"

#include "platform/common/name_rule.h"

namespace skelvane::shell {

bool is_valid_label(std::string_view label) { return is_valid_name(label); }

}  // namespace skelvane::shell
