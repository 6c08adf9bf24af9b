/*
 * Reads single environment variables as optional strings, and counts test hooks as on only when
 * NORVANE_TEST_HOOKS is exactly "1".
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> Environment::Get(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool Environment::TestHooksEnabled()
{
    auto value = Get(kTestHooks);
    return value && *value == "1";
}

}  // namespace platform
