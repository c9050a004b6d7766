#include "platform/cloud/CloudError.h"

namespace platform::cloud {

CloudError::CloudError(ErrorCode code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

} // namespace platform::cloud
