/*
 * Implements the provider over OpenSSL EVP. A context is an empty token that only has to exist; a
 * hash wraps a SHA-256 digest context until a key is derived from it; a key holds 16 raw bytes.
 * Calls run: acquire context, create hash, feed data, derive key, then encrypt or decrypt, then
 * destroy key and hash and release the context. Each failure records its number in a thread-local
 * value through fail().
 */
#include "platform/crypt_provider.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <vector>

namespace platform {

struct crypt_context {
};

struct crypt_hash {
    EVP_MD_CTX *md = nullptr;
    // Set once the digest has been finalised; after that, hash_data and derive_key refuse this
    // hash with crypt_error_bad_hash.
    bool finished = false;
};

struct crypt_key {
    unsigned char bytes[16];
};

namespace {

thread_local unsigned long last_error = 0;

// Gives false so that every caller can return fail(...) directly.
bool fail(unsigned long code)
{
    last_error = code;
    return false;
}

// Runs one whole CBC pass over the buffer with an all-zero IV.
bool cbc(const crypt_key *key, bool encrypt, const unsigned char *in, int in_length,
         unsigned char *out, int *out_length)
{
    static const unsigned char zero_iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return fail(crypt_error_no_memory);
    int done = 0, tail = 0;
    // The final step adds the padding block when encrypting; when decrypting it checks and strips
    // the padding, which is where a wrong key or damaged text is usually caught.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key->bytes, zero_iv,
                                encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &done, in, in_length) == 1 &&
              EVP_CipherFinal_ex(ctx, out + done, &tail) == 1;
    // The cipher context is freed on both paths before the result is looked at, whichever of the
    // init, update or final steps failed.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return fail(crypt_error_bad_data);
    *out_length = done + tail;
    return true;
}

} // namespace

bool crypt_acquire_context(crypt_context **context)
{
    *context = new (std::nothrow) crypt_context;
    return *context ? true : fail(crypt_error_no_memory);
}

bool crypt_create_hash_sha256(crypt_context *context, crypt_hash **hash)
{
    *hash = nullptr;
    if (!context)
        return fail(crypt_error_bad_keyset);
    auto *h = new (std::nothrow) crypt_hash;
    if (!h)
        return fail(crypt_error_no_memory);
    h->md = EVP_MD_CTX_new();
    if (!h->md || EVP_DigestInit_ex(h->md, EVP_sha256(), nullptr) != 1) {
        crypt_destroy_hash(h);
        return fail(crypt_error_no_memory);
    }
    *hash = h;
    return true;
}

bool crypt_hash_data(crypt_hash *hash, const unsigned char *data, std::size_t length)
{
    if (!hash || hash->finished)
        return fail(crypt_error_bad_hash);
    if (EVP_DigestUpdate(hash->md, data, length) != 1)
        return fail(crypt_error_bad_hash);
    return true;
}

bool crypt_derive_key_aes128(crypt_context *context, crypt_hash *hash, crypt_key **key)
{
    *key = nullptr;
    if (!context)
        return fail(crypt_error_bad_keyset);
    if (!hash || hash->finished)
        return fail(crypt_error_bad_hash);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    // SHA-256 yields 32 bytes, so only the first 16 are used for the key.
    if (EVP_DigestFinal_ex(hash->md, digest, &digest_length) != 1 || digest_length < 16)
        return fail(crypt_error_bad_hash);
    // Marked before the key is allocated, so a failed allocation still leaves the hash spent.
    hash->finished = true;
    auto *k = new (std::nothrow) crypt_key;
    if (!k)
        return fail(crypt_error_no_memory);
    std::memcpy(k->bytes, digest, sizeof k->bytes);
    *key = k;
    return true;
}

bool crypt_encrypt(crypt_key *key, unsigned char *buffer, unsigned long *length,
                   unsigned long capacity)
{
    if (!key)
        return fail(crypt_error_bad_data);
    // Padding always adds 1 to 16 bytes: a length of 20 needs (1 + 1) * 16 = 32, and a length of
    // 32 needs a whole extra block, 48.
    const unsigned long padded = (*length / 16 + 1) * 16;
    if (padded > capacity) {
        *length = padded;
        // The needed size is left in *length so the caller can grow the buffer and call again.
        return fail(crypt_error_more_data);
    }
    // The cipher writes to a separate buffer, which is then copied back, so the caller sees the
    // buffer change in place.
    std::vector<unsigned char> out(padded);
    int out_length = 0;
    if (!cbc(key, true, buffer, static_cast<int>(*length), out.data(), &out_length))
        return false;
    std::memcpy(buffer, out.data(), out_length);
    *length = out_length;
    return true;
}

bool crypt_decrypt(crypt_key *key, unsigned char *buffer, unsigned long *length)
{
    if (!key || *length == 0 || *length % 16 != 0)
        return fail(crypt_error_bad_data);
    // Room for one extra block beyond the input, which the EVP decrypt calls may write into.
    std::vector<unsigned char> out(*length + 16);
    int out_length = 0;
    if (!cbc(key, false, buffer, static_cast<int>(*length), out.data(), &out_length))
        return false;
    std::memcpy(buffer, out.data(), out_length);
    // Wipes the temporary plaintext copy before the vector frees it.
    OPENSSL_cleanse(out.data(), out.size());
    *length = out_length;
    return true;
}

void crypt_destroy_key(crypt_key *key)
{
    if (key)
        OPENSSL_cleanse(key->bytes, sizeof key->bytes);
    delete key;
}

void crypt_destroy_hash(crypt_hash *hash)
{
    if (hash)
        EVP_MD_CTX_free(hash->md);
    delete hash;
}

void crypt_release_context(crypt_context *context)
{
    delete context;
}

unsigned long crypt_last_error()
{
    // Success paths never reset this, so it holds the most recent failure on this thread.
    return last_error;
}

} // namespace platform
