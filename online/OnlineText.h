#pragma once
// The online services' texts from the program's string table.

#include <initializer_list>
#include <string>

namespace OnlineText {

inline constexpr unsigned kNoConnection = 313;
inline constexpr unsigned kLoginIncorrect = 314;
inline constexpr unsigned kUploadingOf = 316;
inline constexpr unsigned kFilesNotUploaded = 317;
inline constexpr unsigned kUploadingRequires = 319;
inline constexpr unsigned kFileCreated = 327;
inline constexpr unsigned kSelectFiles = 328;
inline constexpr unsigned kUploaded = 329;
inline constexpr unsigned kCriticalUpdates = 339;
inline constexpr unsigned kNoUpdates = 341;
inline constexpr unsigned kUpdateServerUnreachable = 0xFB40;
inline constexpr unsigned kUploadedNoOrderPage = 0xFB41;
inline constexpr unsigned kUpdateServerError = 0xFB42;
inline constexpr unsigned kUpdateReplyNonsense = 0xFB43;
inline constexpr unsigned kUpdateServerTimedOut = 0xFB44;
inline constexpr unsigned kAddressRefused = 0xFB45;
inline constexpr unsigned kLoginRefused = 0xFB46;
inline constexpr unsigned kLoginReplyNonsense = 0xFB47;
inline constexpr unsigned kLoginTimedOut = 0xFB48;
inline constexpr unsigned kFileRefused = 0xFB49;
inline constexpr unsigned kFileReplyNonsense = 0xFB4A;
inline constexpr unsigned kFileTimedOut = 0xFB4B;
inline constexpr unsigned kFileUnreachable = 0xFB4C;
inline constexpr unsigned kFileUnreadable = 0xFB4D;
inline constexpr unsigned kInsecureAddress = 0xFB4E;
inline constexpr unsigned kStayPending = 0xFB4F;
inline constexpr unsigned kLoginAnsweredError = 0xFB58;
inline constexpr unsigned kInsecureUploadAddress = 0xFB59;
inline constexpr unsigned kLoggingIn = 0xFB5A;

std::string Load(unsigned id);
// The text with its "%i"/"%d" fields replaced by the numbers in order.
std::string Format(unsigned id, std::initializer_list<int> numbers);
// The text with its "%s" fields replaced by the strings in order (never
// read as formats themselves).
std::string Format(unsigned id, std::initializer_list<std::string> strings);

}  // namespace OnlineText
