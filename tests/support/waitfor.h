#pragma once
#include <functional>

/// Lets events run until `condition` holds or `timeoutMs` has passed; the condition's last
/// answer. The timeout only bounds a failing test: nothing waits longer than it must.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000);
