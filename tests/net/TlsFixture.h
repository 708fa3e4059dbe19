#pragma once

// A self-signed P-256 certificate for 127.0.0.1 (valid for a century) and its key, so the test needs no openssl
// tool. Trusted by nobody, which is the point.
inline constexpr char kFixtureCertificatePem[] = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUA+nfun7N6ct/hHasuzVkijgbgUIwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIwNjIxNTcyN1oYDzIxMjYxMTEy
MjE1NzI3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATrJpe9YetkMNwVNBwSCzr6SHt1Gv9MevwNeQ4v3pE9p85py4tEzPmD
qQnEUATlUf/oo3WQVVcH/tGTEVdTAAOpo2QwYjAdBgNVHQ4EFgQUPKx1TzoUB6rI
vkYPNvVvA8ixU8IwHwYDVR0jBBgwFoAUPKx1TzoUB6rIvkYPNvVvA8ixU8IwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IDocSHYSxtRRMlUkFL43+I3uKf1o9ugXyY4sRDRSe0ANAiB1aGHtmEuZpncuT42C
hoEETzYQPSQ6MNUoKFV6W3MIKQ==
-----END CERTIFICATE-----
)";
inline constexpr char kFixtureKeyPem[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg6nzOMDvIDMxkGc+z
CuR+7+j8ugrTDJREsvzPmRjaRn+hRANCAATrJpe9YetkMNwVNBwSCzr6SHt1Gv9M
evwNeQ4v3pE9p85py4tEzPmDqQnEUATlUf/oo3WQVVcH/tGTEVdTAAOp
-----END PRIVATE KEY-----
)";
