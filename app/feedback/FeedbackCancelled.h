#pragma once

#include <exception>

namespace feedback {

// A send or a file reading that was cancelled through its stop token. Never a
// feedback error: the controller reports it as the outcome "cancelled".
class FeedbackCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "The feedback task was cancelled."; }
};

} // namespace feedback
