#pragma once
// A small cryptographic provider with the shape of the Windows one whose calls
// the stored-password code makes: a context, a SHA-256 hash object, an
// AES-128 key derived from the hash (first 16 bytes of the digest), and
// one-shot CBC encryption with an all-zero IV and PKCS#7 padding, done in
// place in the caller's buffer. Each call answers true on success; on failure
// crypt_last_error() gives the error number the Windows provider would report.
// Handles belong to the calling thread; the last error is kept per thread.

#include <cstddef>

namespace platform
{

// Error numbers, as the Windows provider reports them.
constexpr unsigned long crypt_error_more_data = 0xEA;        // output buffer too small
constexpr unsigned long crypt_error_bad_data = 0x80090005;   // ciphertext or padding damaged
constexpr unsigned long crypt_error_bad_hash = 0x80090002;   // hash unusable for the call
constexpr unsigned long crypt_error_no_memory = 0x8007000E;  // allocation failed
constexpr unsigned long crypt_error_bad_keyset = 0x80090016; // provider not available

struct crypt_context;
struct crypt_hash;
struct crypt_key;

bool crypt_acquire_context(crypt_context **context);
bool crypt_create_hash_sha256(crypt_context *context, crypt_hash **hash);
bool crypt_hash_data(crypt_hash *hash, const unsigned char *data, std::size_t length);
// The key takes the first 16 bytes of the digest; the hash is finished by this.
bool crypt_derive_key_aes128(crypt_context *context, crypt_hash *hash, crypt_key **key);
// Encrypts *length bytes of buffer in place; *length becomes the padded length.
// Fails with crypt_error_more_data (and the needed size in *length) when the
// padded text does not fit in capacity bytes.
bool crypt_encrypt(crypt_key *key, unsigned char *buffer, unsigned long *length,
                   unsigned long capacity);
// Decrypts *length bytes in place and strips the padding.
bool crypt_decrypt(crypt_key *key, unsigned char *buffer, unsigned long *length);
void crypt_destroy_key(crypt_key *key);
void crypt_destroy_hash(crypt_hash *hash);
void crypt_release_context(crypt_context *context);
unsigned long crypt_last_error();

} // namespace platform
