// The stand-in for builds without the signature library: nothing can be signed or checked, and
// the launcher refuses to start when a deployment asks for signatures.
#include "common/signature.h"

bool SignaturesSupported() { return false; }
KeyDerivationCost SensitiveKeyDerivation() { return {0, 0}; }
KeyDerivationCost InteractiveKeyDerivation() { return {0, 0}; }
bool IsEncryptedSecretKey(std::string_view) { return false; }

bool ParseSecretKey(std::string_view, std::string_view, SecretKey&, std::string& error) {
    error = "this build cannot use signing keys";
    return false;
}

std::string FormatSecretKey(const SecretKey&, bool, std::string_view, KeyDerivationCost) {
    return {};
}

bool GenerateKeyPair(SecretKey&, PublicKey&) { return false; }

bool SignFile(const std::string&, const SecretKey&, const std::string&, Signature&) {
    return false;
}

SignatureCheck VerifyFileSignature(const std::string&, const Signature&, const PublicKey&) {
    return SignatureCheck::Unsupported;
}
