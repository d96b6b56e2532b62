#include "auth/auth_reply.h"

#include "support/strict_json.h"
#include "support/utf8.h"

namespace dm {
namespace {

// What one member of a reply is, and a string's text. The contents of an array or object are
// skipped, never built, so no depth of nesting costs more than the parser itself.
class Member final : public strict::Value, public strict::Container {
public:
    enum class Kind { absent, truth, string, other };

    Status<> scalar(strict::Scalar& v) override {
        if (v.kind == strict::Scalar::Kind::string) {
            m_kind = Kind::string;
            m_text = std::move(v.text);
        } else {
            m_kind = v.kind == strict::Scalar::Kind::boolean && v.flag ? Kind::truth : Kind::other;
        }
        return Ok{};
    }
    Result<strict::Container*> open(strict::Shape) override {
        m_kind = Kind::other;
        return static_cast<strict::Container*>(this);
    }
    Result<strict::Value*> member(const std::string&) override { return static_cast<strict::Value*>(nullptr); }
    Result<strict::Value*> element(std::size_t) override { return static_cast<strict::Value*>(nullptr); }
    std::string expected() const override { return "a JSON value"; }

    Kind kind() const { return m_kind; }
    std::string& text() { return m_text; }

private:
    Kind m_kind = Kind::absent;
    std::string m_text;
};

// Hands a `Member` that the caller keeps to a record, which owns what it is given.
class MemberRef final : public strict::Value {
public:
    explicit MemberRef(Member& m) : m_member(m) {}
    Status<> scalar(strict::Scalar& v) override { return m_member.scalar(v); }
    Result<strict::Container*> open(strict::Shape shape) override { return m_member.open(shape); }
    std::string expected() const override { return m_member.expected(); }

private:
    Member& m_member;
};

strict::ValuePtr into(Member& m) { return std::make_unique<MemberRef>(m); }

}  // namespace

Result<AuthGrant, AuthError> parse_auth_response(std::string_view id, std::string_view body) {
    const auto bad = Err{AuthError::with_code("bad_response")};
    Member ok, otp, remember, error;
    // Other keys (an `id` among them) are skipped; a repeated key counts with its last value. A
    // lone surrogate escape is valid JSON and reads as U+FFFD, like the body's invalid UTF-8.
    auto reply = strict::Record(strict::Forms::object, strict::Repeats::last_wins)
                     .optional("ok", into(ok))
                     .optional("otp", into(otp))
                     .optional("remember", into(remember))
                     .optional("error", into(error));
    if (!strict::read(to_valid_utf8(body), reply, strict::LoneSurrogates::replace)) return bad;

    using Kind = Member::Kind;
    if (ok.kind() == Kind::truth) {
        if (otp.kind() != Kind::string) return bad;
        AuthGrant grant{std::string(id), std::move(otp.text()), std::nullopt};
        if (remember.kind() == Kind::string) grant.remember = std::move(remember.text());
        return grant;
    }
    if (error.kind() == Kind::string) return Err{AuthError::with_code(std::move(error.text()))};
    return bad;
}

}  // namespace dm
