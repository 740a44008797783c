#pragma once

#include <functional>

// Blocks the user-interface thread; tests replace it to observe the wait without waiting.
namespace Sleep {

void sleep(unsigned long milliseconds);

using Handler = std::function<void(unsigned long milliseconds)>;
void setHandler(Handler handler);

} // namespace Sleep
