// How the console's models report what the console does not survive: the error code and class that the console's
// single error exit turns into a notice and an exit status.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

namespace kesta::console {

/// The classes of a fatal error.
enum class ErrorClass { configuration = 0, engine = 1, system = 2, toolkit = 3 };

/// The codes in use; `generic` stands for the general error of its class.
namespace error_code {
inline constexpr int not_root = 4;
inline constexpr int another_copy = 5;
inline constexpr int semantic = 6;    ///< a value of the configuration that the model cannot hold
inline constexpr int syntax = 7;      ///< a statement that the reader does not know
inline constexpr int short_text = 8;  ///< an operator text that ends before its last word
inline constexpr int pid_file = 10;
inline constexpr int configuration_file = 11;
inline constexpr int backup_file = 12;
inline constexpr int new_file = 13;
inline constexpr int generic = 255;
}  // namespace error_code

/// A condition that ends the console; thrown by the models, reported once by the console's error exit.
class ConsoleError : public std::runtime_error {
public:
    ConsoleError(int code, ErrorClass error_class, std::string detail = {})
        : std::runtime_error(detail.empty() ? "console error" : detail),
          code_(code),
          class_(error_class),
          system_error_(errno) {}

    int code() const { return code_; }
    ErrorClass error_class() const { return class_; }
    /// errno when the error was met.
    int system_error() const { return system_error_; }
    /// True for the codes that say the configuration being read is corrupt.
    bool corrupt_configuration() const {
        return class_ == ErrorClass::configuration &&
               (code_ == error_code::semantic || code_ == error_code::syntax || code_ == error_code::short_text);
    }

private:
    int code_;
    ErrorClass class_;
    int system_error_;
};

/// Ends the reading of a configuration whose contents the model cannot take.
[[noreturn]] inline void corrupt(int code = error_code::semantic) {
    throw ConsoleError(code, ErrorClass::configuration);
}

/// An internal inconsistency.
[[noreturn]] inline void design_error() {
    throw ConsoleError(error_code::generic, ErrorClass::configuration);
}

}  // namespace kesta::console
