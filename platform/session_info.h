#pragma once
// Who runs the program and from where: the current user's login name, home
// and login session, and the directory that holds the program. Texts are UTF-8.

#include <optional>
#include <string>

namespace platform {

/// Login name of the user the process runs as; nullopt when the system cannot tell.
std::optional<std::string> CurrentLoginName();

/// Directory that holds the running program, without a trailing separator
/// (the working directory when the system cannot tell).
std::string ProgramDirectory();

/// The user's home directory; empty when the system cannot tell.
std::string HomeDirectory();

/// An identifier of the login session the process belongs to (the same for
/// every program of one desktop login); nullopt when the system has none.
std::optional<std::string> LoginSessionId();

}  // namespace platform
