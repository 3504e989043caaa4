// One-time-password responses for FTP logins whose USER reply carries a challenge: RFC 2289
// ("otp-md4 99 seed", "otp-md5 99 seed") and the older S/Key form ("s/key 99 seed"). A response is
// the folded digest written as 16 upper-case hexadecimal digits, which RFC 2289 servers accept in
// place of the six-word form. Plain functions; none keeps state.
#pragma once

#include <cstddef>

// The bytes a response buffer holds: 16 digits and the NUL.
constexpr size_t kOTPResponseSize = 17;

// Digests the length bytes at data (MD4, respectively MD5) and writes the digest folded to 8 bytes
// (byte i is digest byte i exclusive-or byte i + 8) over the first 8 bytes of data, which holds at
// least 8 bytes even when length is smaller.
void otp_fold_md4(unsigned char* data, int length);
void otp_fold_md5(unsigned char* data, int length);

// challenge points at the "otp-" of the server's reply and ends where the challenge ends. out
// (kOTPResponseSize bytes) receives the response to the pass phrase, or an empty string when the
// challenge is not an otp-md4 or otp-md5 challenge.
void otp_response(const char* challenge, const char* pass_phrase, char* out);

// reply_text is the whole text of the reply (after its code) that holds an S/Key challenge, plain
// or written in parentheses or square brackets. out (kOTPResponseSize bytes) receives the response
// to the pass phrase, digested with MD5 when md5 is set, else MD4.
void skey_response(const char* reply_text, const char* pass_phrase, char* out, bool md5);
