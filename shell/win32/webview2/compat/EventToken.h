// The web view SDK's header asks for "EventToken.h"; mingw-w64 ships it in
// lower case, which a case-sensitive file system does not match.
#pragma once
#include <eventtoken.h>
