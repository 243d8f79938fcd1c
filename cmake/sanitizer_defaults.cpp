// Runtime defaults for every program of a sanitized build; ASAN_OPTIONS and
// UBSAN_OPTIONS in the environment still override them.
//   allocator_may_return_null: an allocation that cannot be had gives null,
//   as the system allocator does, so running out of memory takes the
//   program's own road (a fatal stop naming the size) and not the runtime's.
//   print_stacktrace: an undefined-behaviour report says where it came from.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
