// What an S3 answer that is not a success says, as it may be shown: its status and, from an XML error body,
// the Code and Message elements only (an answer may echo the signed request, session token included).
#pragma once

#include <string>
#include <string_view>

namespace kiv::storage::s3 {

// "status 404 Not Found (NoSuchKey: The specified key does not exist.)" and the like; the part in brackets
// only when the body holds a Code or a Message.
std::string reply_problem(long status, std::string_view body);

}  // namespace kiv::storage::s3
