// Transactions, signatures, manifests, objects and transaction kinds: encodings
// and the decoding rules particular to these messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/proto/messages/transaction.hpp"
#include "rpc/proto/tests/messages_bytes.hpp"

namespace {

using namespace rpc::proto;
using namespace rpc::proto::testbytes;

template <size_t I, class Alt>
TransactionKind kind_of(Alt alt) {
  TransactionKind k;
  k.kind.emplace(std::in_place_index<I>, std::move(alt));
  return k;
}

TEST(TransactionKinds, MemberEncodings) {
  CreateModel cm;
  cm.stake_amount = 1;
  // Field 33 with wire type 2 gives the key 33 * 8 + 2 = 266, which needs two varint bytes, 0x8a
  // 0x02. The length 2 and the one-field body follow.
  EXPECT_EQ(encode(kind_of<29>(cm)), (B{0x8a, 0x02, 0x02, 0x08, 0x01}));

  SetCommissionRate rate;
  rate.new_rate = 500;
  EXPECT_EQ(encode(kind_of<8>(rate)), (B{0x4a, 0x03, 0x08, 0xf4, 0x03}));
  // A chosen member with nothing set still writes its key and a zero length; without them the
  // reader could not tell which kind was meant.
  EXPECT_EQ(encode(kind_of<8>(SetCommissionRate{})), (B{0x4a, 0x00}));

  EXPECT_EQ(encode(kind_of<18>(DeactivateModel{})), (B{0xaa, 0x01, 0x00}));
  DeactivateModel dm;
  dm.model_id = "0x01";
  // Length 6 is the inner key and length plus the four characters of the id.
  EXPECT_EQ(encode(kind_of<18>(dm)), cat({B{0xaa, 0x01, 0x06}, ld(1, "0x01")}));
}

TEST(TransactionKinds, EmptyOneof) {
  EXPECT_TRUE(encode(TransactionKind{}).empty());
  Transaction tx;
  tx.kind = TransactionKind{};
  // The empty one-of adds no bytes of its own, but the transaction records that its kind is
  // present as field 2 with length 0.
  EXPECT_EQ(encode(tx), (B{0x12, 0x00}));
}

TEST(TransactionKinds, PackedFloatsAndAmounts) {
  RevealModel empty;
  empty.model_id = "m";
  // An empty repeated field has no presence and is left out entirely, unlike an empty optional
  // bytes field.
  EXPECT_EQ(encode(empty), ld(1, "m"));
  RevealModel one;
  one.embedding = {1.0f};
  // Even a single float is packed: key for field 3, length 4, then 1.0f (0x3f800000) in
  // little-endian order.
  EXPECT_EQ(encode(one), (B{0x1a, 0x04, 0x00, 0x00, 0x80, 0x3f}));

  SubmitData sd;
  sd.distance_score = 1.0f;
  sd.loss_score = {0.0f, -2.0f};
  // The single score uses the fixed 32-bit wire type, so key 0x35 (6 * 8 + 5) has no length after
  // it. The list is packed under field 8 with length 8, and its 0.0f keeps its four bytes because
  // dropping it would shift the list.
  EXPECT_EQ(encode(sd), (B{0x35, 0x00, 0x00, 0x80, 0x3f, 0x42, 0x08, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0xc0}));

  PayCoins pay;
  pay.amounts = {1, 300};
  // The packed length counts bytes, not elements: 1 takes one byte and 300 takes two, hence 3.
  EXPECT_EQ(encode(pay), (B{0x12, 0x03, 0x01, 0xac, 0x02}));
  // The same list sent unpacked decodes alike.
  EXPECT_EQ(decoded<PayCoins>(cat({vf(2, 1), vf(2, 300)})), pay);
}

TEST(TransactionKinds, PresentEmptyBytesAreWritten) {
  AddValidator all;
  all.pubkey_bytes = all.network_pubkey_bytes = all.worker_pubkey_bytes = all.net_address = Bytes{};
  all.p2p_address = all.primary_address = all.proxy_address = all.proof_of_possession = Bytes{};
  // The keys rise by 8 from field 1 to field 8, each followed by a zero length.
  EXPECT_EQ(encode(all), (B{0x0a, 0, 0x12, 0, 0x1a, 0, 0x22, 0, 0x2a, 0, 0x32, 0, 0x3a, 0, 0x42, 0}));
  EXPECT_TRUE(encode(AddValidator{}).empty());
}

TEST(TransactionKinds, Timestamps) {
  ConsensusCommitPrologue p;
  p.commit_timestamp = Timestamp{};
  // A default Timestamp writes neither seconds nor nanos, so its presence shows as field 4 with
  // length 0.
  EXPECT_EQ(encode(p), (B{0x22, 0x00}));
  p.commit_timestamp->seconds = 2;
  p.commit_timestamp->nanos = 5;
  EXPECT_EQ(encode(p), (B{0x22, 0x04, 0x08, 0x02, 0x10, 0x05}));
}

TEST(TransactionKinds, DecodingMembers) {
  // Numbers that are not members are skipped.
  for (uint32_t n : {17u, 18u, 27u, 34u, 100u}) {
    // The payload is a well-formed field 1, so the kind stays unset because of the number and not
    // because of a malformed body.
    EXPECT_FALSE(decoded<TransactionKind>(ld(n, ld(1, "x"))).kind.has_value()) << n;
  }
  // A later member replaces an earlier one.
  TransferCoin tc;
  tc.amount = 9;
  AddStake st;
  st.address = "ab";
  // Joining two encodings puts both members in one message, field 10 and then field 13.
  auto k = decoded<TransactionKind>(cat({encode(kind_of<9>(tc)), encode(kind_of<12>(st))}));
  ASSERT_TRUE(k.kind.has_value());
  // Checked before std::get<12>, which throws if another alternative is held.
  ASSERT_EQ(k.kind->index(), 12u);
  // Comparing the whole value also shows that the coin's amount of 9 did not leak into the stake.
  EXPECT_EQ(std::get<12>(*k.kind), st);
  // SubmitData's field 2 is not defined.
  auto sd = decoded<SubmitData>(cat({ld(1, "t"), ld(2, "gone"), ld(4, "m")}));
  // The fields on either side of the skipped one must both survive, which fails if the skip
  // consumes the wrong number of bytes.
  EXPECT_EQ(sd.target_id, "t");
  EXPECT_EQ(sd.model_id, "m");
}

TEST(TransactionKinds, RoundTripEveryMember) {
  // One non-empty value per member: encode, decode, compare.
  auto ref = [] {
    ObjectReference r;
    r.object_id = "aa";
    r.version = 3;
    r.digest = "D";
    return r;
  };
  Manifest man;
  ManifestV1 v1;
  v1.url = "https://x/y";
  // emplace returns a reference to the new value, so the nested version can be filled in the same
  // expression.
  v1.metadata.emplace().version.emplace(MetadataV1{Bytes(32, 7), 10});
  man.version.emplace(std::move(v1));

  std::vector<TransactionKind> kinds;
  {
    Object o;
    o.object_id = "aa";
    o.owner.emplace().kind = 2;
    o.owner->version = 4;
    o.contents = Bytes{1, 2};
    GenesisTransaction g;
    // The second object is empty and goes out with zero length; it must come back as an element,
    // not vanish from the list.
    g.objects = {o, Object{}};
    kinds.push_back(kind_of<0>(g));
  }
  kinds.push_back(kind_of<1>(ConsensusCommitPrologue{1, 2, 3, Timestamp{4, 5}, "c", "a"}));
  kinds.push_back(kind_of<2>(ChangeEpoch{7, Timestamp{1, 0}, 3, 0, Bytes{9}}));
  kinds.push_back(kind_of<3>(AddValidator{Bytes{1}, Bytes{2}, Bytes{3}, Bytes{4}, Bytes{5}, Bytes{6}, Bytes{7}, Bytes{8}}));
  kinds.push_back(kind_of<4>(RemoveValidator{Bytes{1}}));
  kinds.push_back(kind_of<5>(ReportValidator{"r"}));
  kinds.push_back(kind_of<6>(UndoReportValidator{"r"}));
  // One field is absent and the next is present but empty. Optionals compare unequal across that
  // difference, so the round trip must keep them apart.
  kinds.push_back(kind_of<7>(UpdateValidatorMetadata{Bytes{1}, std::nullopt, Bytes{}, Bytes{4}, Bytes{5}, Bytes{6}, Bytes{7}, Bytes{8}}));
  kinds.push_back(kind_of<8>(SetCommissionRate{12}));
  kinds.push_back(kind_of<9>(TransferCoin{ref(), 5, "to"}));
  kinds.push_back(kind_of<10>(PayCoins{{ref(), ref()}, {1, 2}, {"a", "b"}}));
  kinds.push_back(kind_of<11>(TransferObjects{{ref()}, "to"}));
  kinds.push_back(kind_of<12>(AddStake{"v", ref(), 8}));
  kinds.push_back(kind_of<13>(WithdrawStake{ref()}));
  kinds.push_back(kind_of<14>(CommitModel{"m", man, Bytes(32, 1), Bytes(32, 2), Bytes(32, 3)}));
  kinds.push_back(kind_of<15>(RevealModel{"m", Bytes(32, 4), {0.5f, -1.25f}}));
  kinds.push_back(kind_of<16>(AddStakeToModel{"m", ref(), 8}));
  kinds.push_back(kind_of<17>(SetModelCommissionRate{"m", 3}));
  kinds.push_back(kind_of<18>(DeactivateModel{"m"}));
  kinds.push_back(kind_of<19>(ReportModel{"m"}));
  kinds.push_back(kind_of<20>(UndoReportModel{"m"}));
  kinds.push_back(kind_of<21>(SubmitData{"t", SubmissionManifest{man}, "m", {1.0f}, 0.25f, ref(), {2.0f, 3.0f}}));
  kinds.push_back(kind_of<22>(ClaimRewards{"t"}));
  kinds.push_back(kind_of<23>(InitiateChallenge{"t", "kind", "m", ref()}));
  kinds.push_back(kind_of<24>(ReportSubmission{"t", "c"}));
  kinds.push_back(kind_of<25>(UndoReportSubmission{"t"}));
  kinds.push_back(kind_of<26>(ReportChallenge{"c"}));
  kinds.push_back(kind_of<27>(UndoReportChallenge{"c"}));
  kinds.push_back(kind_of<28>(ClaimChallengeBond{"c"}));
  kinds.push_back(kind_of<29>(CreateModel{1, 2, 3}));
  // A new alternative in the variant fails here until the list above gets an entry for it.
  ASSERT_EQ(kinds.size(), std::variant_size_v<transaction_kind::Kind>);
  for (const auto& k : kinds) {
    // Each kind travels inside a full transaction, so its nested length and the fields beside it
    // are checked too. On failure the variant index is printed.
    Transaction tx;
    tx.kind = k;
    tx.sender = "s";
    tx.gas_payment = {ref()};
    EXPECT_EQ(decoded<Transaction>(encode(tx)), tx) << k.kind->index();
  }
}

TEST(Signatures, Encodings) {
  UserSignature u;
  u.scheme = 2;
  EXPECT_EQ(encode(u), (B{0x08, 0x02}));

  MultisigAggregatedSignature ms;
  ms.bitmap = 0xffff;
  // 16 one bits split into groups of 7, 7 and 2, giving 0xff 0xff 0x03 after the key for field 2.
  EXPECT_EQ(encode(ms), (B{0x10, 0xff, 0xff, 0x03}));

  // Member signatures, bitmap, then the committee with its members and threshold.
  MultisigMember member;
  member.public_key.emplace(MultisigMemberPublicKey{0, Bytes{0xaa}});
  member.weight = 1;
  ms.signatures = {MultisigMemberSignature{0, Bytes{0x01}}};
  ms.committee.emplace(MultisigCommittee{{member}, 1});
  // Alternative 1 of the variant is written as field 3. ms is built completely first because the
  // variant receives a copy.
  u.signature.emplace(std::in_place_index<1>, ms);
  const B member_bytes = cat({ld(1, cat({vf(1, 0), ld(2, B{0xaa})})), vf(2, 1)});
  // The expected bytes are built from the inside out, since each level needs the finished length
  // of the one below it. The bitmap sits between signatures and committee because fields go out by
  // number.
  const B ms_bytes = cat({ld(1, cat({vf(1, 0), ld(2, B{0x01})})), B{0x10, 0xff, 0xff, 0x03},
                          ld(3, cat({ld(1, member_bytes), vf(2, 1)}))});
  EXPECT_EQ(encode(u), cat({B{0x08, 0x02}, ld(3, ms_bytes)}));
}

TEST(Signatures, OneofDecoding) {
  // simple then multisig: the multi-signature alone.
  auto u = decoded<UserSignature>(cat({ld(2, ld(2, B{1})), ld(3, vf(2, 5))}));
  ASSERT_TRUE(u.signature.has_value());
  ASSERT_EQ(u.signature->index(), 1u);
  // Switching to the other alternative discards the simple signature; only a repeat of the same
  // alternative merges.
  EXPECT_EQ(std::get<1>(*u.signature).bitmap, 5u);
  // simple twice: one simple signature holding the union, later values winning.
  auto twice = decoded<UserSignature>(cat({ld(2, cat({vf(1, 0), ld(2, B{1})})), ld(2, cat({ld(2, B{2}), ld(3, B{3})}))}));
  ASSERT_EQ(twice.signature->index(), 0u);
  // Scheme 0 comes from the first piece, the key from the second, and the signature byte 2
  // overrides the 1 sent earlier.
  EXPECT_EQ(std::get<0>(*twice.signature), (SimpleSignature{0, Bytes{2}, Bytes{3}}));
  // A scheme wider than 32 bits keeps its low 32 bits.
  EXPECT_EQ(decoded<UserSignature>(vf(1, 0x100000002ull)).scheme, 2);
}

TEST(References, PresenceAndUnknownFields) {
  ObjectReference r;
  r.version = 0;
  EXPECT_EQ(encode(r), (B{0x10, 0x00}));
  // A version missing from the input stays unset, so it can be told apart from a version of 0.
  EXPECT_FALSE(decoded<ObjectReference>(ld(1, "a")).version.has_value());
  // Field 9 appears both as length-delimited and as a varint, as skipping depends on the wire
  // type.
  EXPECT_EQ(decoded<ObjectReference>(cat({ld(1, "a"), ld(9, "zz"), vf(9, 1)})), (ObjectReference{"a", {}, {}}));

  Transaction tx;
  tx.digest = "d";
  EXPECT_EQ(encode(tx), ld(1, "d"));
}

TEST(Manifests, Encodings) {
  Manifest m;
  ManifestV1 v1;
  v1.url = "u";
  v1.metadata.emplace().version.emplace(MetadataV1{Bytes{0xee}, std::nullopt});
  m.version.emplace(v1);
  // Four levels nest here: the version one-of, the url with its metadata, the metadata's own
  // version one-of, and the bytes inside it.
  const B bytes = ld(1, cat({ld(1, "u"), ld(2, ld(1, ld(1, B{0xee})))}));
  EXPECT_EQ(encode(m), bytes);
  auto back = decoded<Manifest>(bytes);
  EXPECT_EQ(back, m);
  // The size was never set, so decoding must not turn it into a present 0.
  EXPECT_FALSE(std::get<0>(*std::get<0>(*back.version).metadata->version).size.has_value());

  // An empty one-of inside a present manifest: key and length 0.
  CommitModel cm;
  cm.manifest = Manifest{};
  EXPECT_EQ(encode(cm), (B{0x12, 0x00}));
}

TEST(Objects, OwnerEncoding) {
  Owner o;
  // The kind is held as a plain int32, so the enum needs a cast going in, and numbers without an
  // enumerator can be stored as well.
  o.kind = static_cast<int32_t>(OwnerKind::Address);
  o.address = "ab";
  EXPECT_EQ(encode(o), cat({B{0x08, 0x01}, ld(2, "ab")}));
  o.kind = -1;
  // Clearing the address leaves the kind as the sole field, so the ten-byte form of -1 is seen
  // alone.
  o.address.reset();
  EXPECT_EQ(encode(o), (B{0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
  // Any number decodes as it is.
  EXPECT_EQ(decoded<Owner>(vf(1, 7)).kind, 7);
}

}  // namespace
