#include "websocket/handshake.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "http/response.h"

namespace keldane::websocket {
namespace {

constexpr std::string_view kKeyGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kKeyBytes = 16;

std::string Base64(const unsigned char* bytes, std::size_t size) {
  std::string text(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
  return text;
}

// Whether `key` is the canonical base64 of 16 bytes: 22 characters and
// "==", the last character's unused bits zero. OpenSSL's decoder is lax
// (it skips blanks, for one), so the key must also encode back to itself.
bool IsKey(std::string_view key) {
  constexpr std::size_t kKeyTextSize = 4 * ((kKeyBytes + 2) / 3);
  if (key.size() != kKeyTextSize) return false;
  std::array<unsigned char, kKeyTextSize / 4 * 3> bytes{};
  const int decoded =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(key.data()),
                      static_cast<int>(key.size()));
  return decoded == static_cast<int>(bytes.size()) && Base64(bytes.data(), kKeyBytes) == key;
}

UpgradeAnswer Refuse(int status, std::string_view reason) {
  HttpResponse response{.status = status, .body = std::string(reason) + "\n"};
  if (status == 426) response.headers = {{"Sec-WebSocket-Version", "13"}};
  return {status, reason, HttpResponseText(response)};
}

}  // namespace

std::string AcceptKey(std::string_view key) {
  const std::string text = std::string(key) + std::string(kKeyGuid);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return Base64(digest.data(), size);
}

UpgradeAnswer AnswerUpgrade(const RequestHead& head) {
  if (!head.Complete()) return Refuse(400, "the request head is not complete");
  if (head.Method() != "GET") return Refuse(400, "a WebSocket upgrade must be a GET");
  if (head.Version() != "HTTP/1.1") return Refuse(400, "a WebSocket upgrade must be HTTP/1.1");
  if (head.HeaderCount("Host") != 1) return Refuse(400, "the request must have one Host field");
  if (!head.HeaderHasToken("Upgrade", "websocket")) {
    return Refuse(400, "the Upgrade field does not name websocket");
  }
  if (!head.HeaderHasToken("Connection", "Upgrade")) {
    return Refuse(400, "the Connection field does not name Upgrade");
  }
  if (head.HeaderCount("Sec-WebSocket-Version") != 1 ||
      head.Header("Sec-WebSocket-Version") != "13") {
    return Refuse(426, "the server speaks WebSocket version 13 only");
  }
  const std::optional<std::string_view> key = head.Header("Sec-WebSocket-Key");
  if (head.HeaderCount("Sec-WebSocket-Key") != 1 || !IsKey(*key)) {
    return Refuse(400, "the Sec-WebSocket-Key field is not the base64 of 16 bytes");
  }
  return {101,
          {},
          "HTTP/1.1 101 Switching Protocols\r\n"
          "Upgrade: websocket\r\n"
          "Connection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
              AcceptKey(*key) + "\r\n\r\n"};
}

}  // namespace keldane::websocket
