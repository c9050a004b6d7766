#include "platform/cloud/CloudError.h"

namespace platform::cloud {

CloudError::CloudError(ErrorCode code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

bool isWholeCallFailure(ErrorCode code)
{
    switch (code) {
    case ErrorCode::networkUnavailable:
    case ErrorCode::networkFailure:
    case ErrorCode::serviceUnavailable:
    case ErrorCode::requestRateLimited:
    case ErrorCode::notAuthenticated:
    case ErrorCode::permissionFailure:
    case ErrorCode::operationCancelled:
        return true;
    default:
        return false;
    }
}

} // namespace platform::cloud
