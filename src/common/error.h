#pragma once
// The one error value of the program: a user-facing message (what the user sees is the outermost
// message only) with an optional inner error kept as context, and Result<T>.

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace qm {

class Error {
public:
    explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

    // Wraps `inner` under a new outer message; the inner one stays readable as context.
    static Error wrap(std::string message, Error inner) {
        Error e(std::move(message), inner.code_);
        e.inner_ = std::make_shared<const Error>(std::move(inner));
        return e;
    }

    const std::string& message() const { return message_; }
    const Error* inner() const { return inner_.get(); }
    // A lower layer's numeric code (for SQLite errors, the extended result code); 0 when none.
    int code() const { return code_; }
    // The whole chain, outermost first, joined by ": " (for tests and diagnostics, never for the user).
    std::string chain() const {
        std::string out = message_;
        for (const Error* e = inner(); e != nullptr; e = e->inner()) out += ": " + e->message_;
        return out;
    }

private:
    std::string message_;
    int code_ = 0;
    std::shared_ptr<const Error> inner_;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::make_shared<Error>(std::move(error))) {}

    bool ok() const { return error_ == nullptr; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return *error_; }
    Error error() && { return std::move(*error_); }

private:
    std::shared_ptr<Error> error_;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace qm

#define QM_CONCAT_INNER(a, b) a##b
#define QM_CONCAT(a, b) QM_CONCAT_INNER(a, b)

// Returns the error of a failed Result from the enclosing function.
#define QM_TRY(expr)                                              \
    do {                                                          \
        auto&& qm_try_result_ = (expr);                           \
        if (!qm_try_result_.ok()) return std::move(qm_try_result_).error(); \
    } while (0)

// Declares `lhs` from the value of a Result, or returns its error.
#define QM_TRY_ASSIGN(lhs, expr) QM_TRY_ASSIGN_IMPL(QM_CONCAT(qm_try_, __LINE__), lhs, expr)
#define QM_TRY_ASSIGN_IMPL(tmp, lhs, expr)                   \
    auto tmp = (expr);                                       \
    if (!tmp.ok()) return std::move(tmp).error();            \
    lhs = std::move(tmp).value()
