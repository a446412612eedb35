// Errors as values. Every fallible operation returns a signed result code: 0 or a positive count for
// success, negative for failure. Codes from the platform pass through unchanged. `Result<T>` carries
// either a value or such a code, plus a short context text for logs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace corvane::base {

// Codes used by the platform stand-ins; product codes live with their modules.
enum ErrorCode : int32_t {
    kNoErr = 0,
    kParamErr = -50,    // a bad argument
    kMemFullErr = -108, // allocation failed
    kFnfErr = -43,      // file not found
    kIoErr = -36,       // read or write failed
    kPermErr = -54,     // permission denied
    kEofErr = -39,      // end of file
    kDupFNErr = -48,    // the file already exists
    kCoreFoundationUnknownErr = -4960,
};

class Error {
public:
    Error(int32_t code, std::string context = {}) : code_(code), context_(std::move(context)) {}
    [[nodiscard]] int32_t code() const { return code_; }
    [[nodiscard]] const std::string& context() const { return context_; }

private:
    int32_t code_;
    std::string context_;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T& value() & { return std::get<T>(state_); }
    [[nodiscard]] const T& value() const& { return std::get<T>(state_); }
    [[nodiscard]] T&& value() && { return std::get<T>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    [[nodiscard]] const Error& error() const { return std::get<Error>(state_); }
    // The signed code: 0 for success.
    [[nodiscard]] int32_t code() const { return ok() ? 0 : error().code(); }

private:
    std::variant<T, Error> state_;
};

// A result without a value.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    [[nodiscard]] bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const Error& error() const { return error_; }
    [[nodiscard]] int32_t code() const { return failed_ ? error_.code() : 0; }

private:
    Error error_{0};
    bool failed_ = false;
};

using Status = Result<void>;

} // namespace corvane::base

// Returns the error of a failed expression from the enclosing function.
#define CORVANE_TRY(expr)                                                                                    \
    do {                                                                                                     \
        auto corvane_try_result_ = (expr);                                                                   \
        if (!corvane_try_result_.ok())                                                                       \
            return corvane_try_result_.error();                                                              \
    } while (0)
