#pragma once
// Signed release statements and key lists for tests: envelopes signed with test keys, and
// manifests that carry a statement beside the plain members older clients read.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/bundle_manager/envelope.hpp"
#include "mirt/bundle_manager/keyring.hpp"
#include "mirt/bundle_manager/statement.hpp"
#include "support/json.hpp"
#include "support/signer.hpp"

namespace mirt::test {

// An envelope of `payload` signed by each of `signers`.
bundle_manager::Envelope signed_envelope(std::string_view type, const std::string& payload,
                                         std::initializer_list<const Signer*> signers);

// A statement for this application on the stable channel, issued an hour before `now`, valid a
// week, seq 1, fully rolled out.
bundle_manager::ReleaseStatement statement_for(std::string_view version, std::string_view url,
                                               std::span<const std::uint8_t> archive,
                                               support::WallTime now);

// A key list with the given keys, thresholds 1 unless set, a year of validity from `now`.
bundle_manager::Keyring keyring_of(std::uint64_t version, std::vector<const Signer*> root,
                                   std::vector<const Signer*> release, support::WallTime now);

// The manifest: the plain members from the statement (and the archive's signature by the
// development publisher key), the statement signed by `signers`, and the key lists.
support::Json signed_manifest(const bundle_manager::ReleaseStatement& statement,
                              std::span<const std::uint8_t> archive,
                              std::initializer_list<const Signer*> signers,
                              const std::vector<bundle_manager::Envelope>& keyrings = {});

}  // namespace mirt::test
