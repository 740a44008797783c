#pragma once

#include <functional>

// Ends the program at once: no window's close handler and no timer tick runs after it.
// Tests replace it so that the end is recorded instead of ending the test; then it returns.
namespace Program {

void end();

using Handler = std::function<void()>;
void setHandler(Handler handler);

} // namespace Program
