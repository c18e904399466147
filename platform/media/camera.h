// Camera access: the authorisation status of a capture media type, which a
// host or test sets (the user's answer on the phone).
#pragma once

#include <string>

namespace plat::media {

// Numbered as the platform numbers them.
enum class AuthorizationStatus { kNotDetermined = 0, kRestricted = 1, kDenied = 2, kAuthorized = 3 };

inline constexpr char AVMediaTypeVideo[] = "vide";
inline constexpr char AVMediaTypeAudio[] = "soun";

// kNotDetermined until set; any media type other than the two above answers
// kNotDetermined.
AuthorizationStatus AuthorizationStatusForMediaType(const std::string& media_type);
// Host and test side.
void SetAuthorizationStatus(const std::string& media_type, AuthorizationStatus status);

}  // namespace plat::media
