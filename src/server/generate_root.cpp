// The answers of sys/generate-root and the token decoding, all in wiping memory.

#include "server/generate_root.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include "util/secret_json.hpp"

namespace keepctl {
namespace {

// Sixty-two one-byte characters; makeRootOTP takes its range from the size, so an edit here needs
// no second change there.
constexpr std::string_view kOTPAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A string such as "3" or a fraction counts as 0 just like a missing member, so callers cannot
// tell these apart.
long long wholeMember(const SecretJson& object, const char* name) {
  auto member = object.find(name);
  if (member == object.end() || !member->is_number_integer()) return 0;
  return member->get<long long>();
}

// Only a JSON true counts: 1 or "true" reads as false.
bool flagMember(const SecretJson& object, const char* name) {
  auto member = object.find(name);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

// Returns a view rather than a copy, so the decoder below copies it while its document is still
// alive.
std::string_view textMember(const SecretJson& object, const char* name) {
  auto member = object.find(name);
  return member == object.end() ? std::string_view() : ScopedSecretJson::text(*member);
}

}  // namespace

Result<GenerateRootStatus> decodeGenerateRootStatus(std::string_view body) {
  ScopedSecretJson document(body);
  const SecretJson& value = document.value();
  // Without this check an array or a number would pass as a status in which nothing has started.
  if (!value.is_object()) return fail("not a JSON object");
  GenerateRootStatus status;
  status.started = flagMember(value, "started");
  status.complete = flagMember(value, "complete");
  status.progress = wholeMember(value, "progress");
  status.required = wholeMember(value, "required");
  status.otpLength = wholeMember(value, "otp_length");
  status.nonce = std::string(textMember(value, "nonce"));
  // Both members carry the same value; the second is the older name.
  status.encodedToken.assign(textMember(value, "encoded_token"));
  if (status.encodedToken.empty()) status.encodedToken.assign(textMember(value, "encoded_root_token"));
  return status;
}

// Looks for fixed phrases anywhere in the text, case-sensitively, and the first match in the order
// below wins.
UpdateRefusal classifyUpdateRefusal(std::string_view error) {
  if (error.find("recovery key verification failed") != std::string_view::npos ||
      error.find("unseal key verification failed") != std::string_view::npos) {
    return UpdateRefusal::WrongKey;
  }
  if (error.find("must be a valid hex or base64 string") != std::string_view::npos) return UpdateRefusal::NotAKey;
  if (error.find("already been provided") != std::string_view::npos) return UpdateRefusal::RepeatedKey;
  if (error.find("incorrect nonce") != std::string_view::npos) return UpdateRefusal::OtherAttempt;
  if (error.find("no root generation in progress") != std::string_view::npos) return UpdateRefusal::NoAttempt;
  return UpdateRefusal::Other;
}

Secret makeRootOTP(std::size_t length) {
  Secret otp;
  otp.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // A random byte taken modulo 62 would favour the first 8 characters, since 256 is 4 * 62 + 8;
    // the uniform draw does not.
    otp.push_back(kOTPAlphabet[::randombytes_uniform(static_cast<std::uint32_t>(kOTPAlphabet.size()))]);
  }
  return otp;
}

Result<Secret> decodeRootToken(std::string_view encoded, const Secret& otp) {
  while (!encoded.empty() && encoded.back() == '=') encoded.remove_suffix(1);
  Secret token;
  // For example, 26 bytes arrive as 35 characters once the padding is gone, so 35 bytes are set
  // aside and cut to 26 after decoding.
  token.resize(encoded.size());  // base64 never decodes to more bytes than it has characters
  std::size_t decoded = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so comparing end
  // with the input's end is what catches trailing junk. Input that was only padding is empty by
  // now and is refused too.
  if (encoded.empty() ||
      ::sodium_base642bin(reinterpret_cast<unsigned char*>(token.data()), token.size(), encoded.data(), encoded.size(),
                          nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != encoded.data() + encoded.size()) {
    return fail("the encoded token is not base64");
  }
  token.resize(decoded);
  // The XOR below indexes both buffers by the decoded length, so they must be equally long first.
  if (decoded != otp.size()) {
    return failf("the encoded token has {} bytes, the one-time password {}", decoded, otp.size());
  }
  // Works in place: an encoded byte 0x32 with the password character 'A' (0x41) becomes 0x73, 's'.
  for (std::size_t i = 0; i < decoded; ++i) token.data()[i] = static_cast<char>(token.data()[i] ^ otp.data()[i]);
  for (const unsigned char c : token.view()) {
    // Accepts 0x21 to 0x7e, so a space fails as well. Passing does not prove the password right,
    // as a wrong one can also give printable bytes.
    if (c <= 0x20 || c >= 0x7f) return fail("the decoded token is not printable");
  }
  return token;
}

}  // namespace keepctl
