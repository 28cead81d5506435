"""gRPC failures as the fake node sends them: the status code and message, and a google.rpc.Status
in the trailing metadata "grpc-status-details-bin" (details packed under "/google.rpc.<Name>",
the type URLs the client recognises)."""
import grpc
from google.protobuf import any_pb2
from google.rpc import error_details_pb2, status_pb2

DETAILS_KEY = "grpc-status-details-bin"


class RpcFailure(Exception):
    """Raised by a service or the executor; the server ends the call with it."""

    def __init__(self, code: grpc.StatusCode, message: str, details=()):
        super().__init__(message)
        self.code = code
        self.message = message
        self.details = list(details)

    def status_bytes(self) -> bytes:
        return status_bytes(self.code, self.message, self.details)


def pack(message) -> any_pb2.Any:
    out = any_pb2.Any()
    out.Pack(message, type_url_prefix="/")
    return out


def status_bytes(code: grpc.StatusCode, message: str, details=()) -> bytes:
    status = status_pb2.Status(code=code.value[0], message=message, details=[pack(d) for d in details])
    return status.SerializeToString()


def error_info(reason: str, **metadata):
    return error_details_pb2.ErrorInfo(reason=reason, domain="fakenet", metadata=metadata)


def bad_request(field: str, description: str):
    return error_details_pb2.BadRequest(field_violations=[
        error_details_pb2.BadRequest.FieldViolation(field=field, description=description)])


class _Status(grpc.Status):
    def __init__(self, code, details, trailing_metadata):
        self.code = code
        self.details = details
        self.trailing_metadata = trailing_metadata


def abort(context, code: grpc.StatusCode, message: str, details_bytes: bytes = None, trailing=()):
    """Ends the call; `details_bytes` (a serialized google.rpc.Status, or any bytes a test wants
    the client to face) goes into "grpc-status-details-bin" unless it is None."""
    metadata = tuple(trailing)
    if details_bytes is not None:
        metadata += ((DETAILS_KEY, details_bytes),)
    context.abort_with_status(_Status(code, message, metadata))
