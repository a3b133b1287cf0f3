// Private keys as their files hold them, of random base64 drawn from a
// seed, for tests of what a masked key still shows.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace qel_fakes::mcp_server {

// A key's lines: those before its body, the body's (the secret), those after.
struct PrivateKey {
  std::vector<std::string> head;
  std::vector<std::string> body;
  std::vector<std::string> tail;

  std::vector<std::string> lines() const;
  // Every line with `prefix` before it, as a program's log writes them.
  PrivateKey prefixed(const std::string& prefix) const;
};

// ssh-keygen's OpenSSH block and an RSA block (PKCS#1), wrapped at `width`.
PrivateKey openssh_key(std::mt19937_64& random, std::size_t width);
PrivateKey rsa_key(std::mt19937_64& random, std::size_t width);
// Any kind of private key: OpenSSH, RSA (plain and encrypted with its PEM
// headers), PKCS#8 (plain and encrypted), EC, or PuTTY's file (whose public
// lines stay as they are), wrapped at `width`.
PrivateKey any_private_key(std::mt19937_64& random, std::size_t width);
// PuTTY's file: its public lines stay, its private lines are the secret.
PrivateKey putty_key(std::mt19937_64& random, std::size_t width);
// SSH2's block as PuTTYgen and the commercial SSH tools export it (four
// dashes; its Subject and Comment headers, the comment continued after a
// "\", are of its body: what they name is the key's owner's), and
// OpenPGP's armoured secret key (its Version and Comment headers and the
// blank line after them before its body, or the blank line alone); without
// `headers`, none.
PrivateKey ssh2_key(std::mt19937_64& random, std::size_t width, bool headers);
PrivateKey pgp_key(std::mt19937_64& random, std::size_t width, bool headers);
// A block of any kind: `any_private_key`'s, SSH2's or OpenPGP's, with or
// without its headers.
PrivateKey any_key_block(std::mt19937_64& random, std::size_t width);

}  // namespace qel_fakes::mcp_server
