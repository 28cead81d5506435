#!/usr/bin/env python3
"""Golden dictionary forms of transaction effects, execution failures and domain errors.

Each case is the Python value the client hands over, built here by hand from the record rules
(records are dicts in field order, unit variants their name, other variants one-key dicts,
pairs and triples tuples, absent values None) with the encodings done by independent modules:
Base58 by `base58`, Base64 by `base64`, hex by `bytes.hex`, float bytes by `struct`.

JSON has no tuple, so a tuple is written as {"$tuple": [...]}; dict key order is kept.
The byte patterns are fixed: an n-filled 32-byte value is bytes([n]) * 32.

Usage: gen_effects.py           writes tests/vectors/effects.json
       gen_effects.py --check   exits 1 when the committed file differs from a fresh run
"""
import base64
import json
import pathlib
import struct
import sys

import base58

OUT = pathlib.Path(__file__).resolve().parent / "effects.json"
U64_MAX = 2**64 - 1


def T(*items):
    return {"$tuple": list(items)}


def digest(n):
    return base58.b58encode(bytes([n]) * 32).decode()


def object_id(n):
    return "0x" + (bytes([n]) * 32).hex()


def address(n):
    return (bytes([n]) * 32).hex()


def authority_key(n):
    return base64.b64encode(bytes([n]) * 96).decode()


def tensor(*values):
    raw = b"".join(struct.pack("<f", v) for v in values)
    return {"dtype": 0, "bytes": list(raw), "shape": [len(values)]}


def object_ref(n, version, digest_n):
    return T(object_id(n), version, digest(digest_n))


def address_owner(n):
    return {"AddressOwner": address(n)}


def shared(version):
    return {"Shared": {"initial_shared_version": version}}


def effects_fixture():
    return {"V1": {
        "status": {"Failure": {"error": "InsufficientCoinBalance"}},
        "executed_epoch": 12,
        "transaction_fee": {"base_fee": 1, "operation_fee": 2, "value_fee": 3, "total_fee": 6},
        "transaction_digest": digest(1),
        "gas_object_index": 2,
        "dependencies": [digest(3), digest(2)],
        "version": 42,
        "changed_objects": [
            T(object_id(0x33), {"input_state": {"Exist": T(T(7, digest(1)), address_owner(0x22))},
                                "output_state": {"ObjectWrite": T(digest(2), shared(5))},
                                "id_operation": "None"}),
            T(object_id(0x11), {"input_state": "NotExist",
                                "output_state": {"ObjectWrite": T(digest(3), "Immutable")},
                                "id_operation": "Created"}),
            T(object_id(0x44), {"input_state": {"Exist": T(T(8, digest(0x44)), "Immutable")},
                                "output_state": "NotExist",
                                "id_operation": "Deleted"}),
        ],
        "unchanged_shared_objects": [
            T(object_id(0x33), {"ReadOnlyRoot": T(3, digest(2))}),
            T(object_id(0x11), {"MutateDeleted": 4}),
            T(object_id(0x44), {"ReadDeleted": 5}),
            T(object_id(0x11), {"Cancelled": 6}),
        ],
    }}


def effects_success_empty():
    return {"V1": {
        "status": "Success",
        "executed_epoch": U64_MAX,
        "transaction_fee": {"base_fee": 0, "operation_fee": U64_MAX, "value_fee": 0, "total_fee": U64_MAX},
        "transaction_digest": digest(1),
        "gas_object_index": None,
        "dependencies": [],
        "version": 0,
        "changed_objects": [],
        "unchanged_shared_objects": [],
    }}


def cases():
    return {
        "effects_fixture": effects_fixture(),
        "effects_success_empty": effects_success_empty(),
        "failure_invalid_ownership": {"InvalidOwnership": {
            "object_id": object_id(0x11), "expected_owner": address(0x22), "actual_owner": address(0x22)}},
        "failure_invalid_object_type": {"InvalidObjectType": {
            "object_id": object_id(0x11), "expected_type": "Coin", "actual_type": "StakedMirn"}},
        "failure_distance_exceeds_threshold": {"DistanceExceedsThreshold": {
            "score": tensor(1.0), "threshold": tensor(0.5)}},
        "failure_wrapped_invalid_signature": {"MirnError": {"InvalidSignature": {"error": "sig"}}},
        "error_object_lock_conflict": {"ObjectLockConflict": {
            "obj_ref": object_ref(0x11, 2, 1), "pending_transaction": digest(2)}},
        "error_object_lock_already_initialized": {"ObjectLockAlreadyInitialized": {
            "refs": [object_ref(0x11, 2, 1), object_ref(0x33, U64_MAX, 3)]}},
        "error_peer_not_found": {"PeerNotFound": (bytes([0xab]) * 32).hex()},
        "error_checkpoint_contents_not_found": {"CheckpointContentsNotFound": digest(3)},
        "error_transactions_not_found": {"TransactionsNotFound": {"digests": [digest(2), digest(1)]}},
        # Map entries in the order of the digests' bytes.
        "error_effects_map": {"QuorumFailedToGetEffectsQuorumWhenProcessingTransaction": {"effects_map": {
            digest(1): T([], 0), digest(2): T([authority_key(0xff), authority_key(0x01)], 7)}}},
        "error_too_many_incorrect_authorities": {"TooManyIncorrectAuthorities": {
            "errors": [T(authority_key(0xff), "InvalidAddress"),
                       T(authority_key(0x01), {"RpcError": T("unavailable", "refused")})],
            "action": "retry"}},
        "error_stake_aggregator_repeated_signer": {"StakeAggregatorRepeatedSigner": {
            "signer": authority_key(0xff), "conflicting_sig": False}},
        "error_object_not_found_absent_version": {"ObjectNotFound": {
            "object_id": object_id(0x33), "version": None}},
    }


def render():
    return json.dumps(cases(), indent=1) + "\n"


def main():
    text = render()
    if "--check" in sys.argv[1:]:
        if not OUT.exists() or OUT.read_text() != text:
            print(f"{OUT.name} differs from a fresh run of {pathlib.Path(__file__).name}", file=sys.stderr)
            return 1
        return 0
    OUT.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
