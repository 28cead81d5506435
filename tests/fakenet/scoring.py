"""The fake scoring service's default answer: scores derived from embeddings.

Each model of a ScoreRequest gets an embedding: that of the registered model whose manifest URL
it names, or else one derived from its checksum text. The distance of a model is the Euclidean
distance of its embedding to the target embedding; the winner is the nearest model (the first
of equals), `loss_score` lists every model's distance in request order, `embedding` is the
winner's embedding and `distance` holds the winner's distance alone. No models: winner 0 and
empty lists.
"""
import math

from . import bcs
from .handlers import target_embedding


class EmbeddingScorer:
    def __init__(self, ledger):
        self.ledger = ledger

    def _embedding(self, model: bcs.ManifestInput, dimension: int) -> bcs.F32s:
        with self.ledger.lock:
            for record in self.ledger.system.models.values():
                if record.manifest is not None and record.manifest.url == model.url and record.embedding is not None:
                    return bcs.F32s(record.embedding.data)
        return bcs.F32s(target_embedding(b"fakenet model " + model.checksum.encode(), dimension).data)

    def __call__(self, request: bcs.ScoreRequest) -> bcs.ScoreResponse:
        target = request.target_embedding.values()
        embeddings = [self._embedding(m, len(target)) for m in request.models]
        if not embeddings:
            return bcs.ScoreResponse(0, bcs.F32s(), bcs.F32s(), bcs.F32s())
        distances = [math.dist(e.values(), target) if len(e) == len(request.target_embedding) else math.inf
                     for e in embeddings]
        winner = distances.index(min(distances))
        return bcs.ScoreResponse(winner, bcs.F32s.of(distances), embeddings[winner], bcs.F32s.of([distances[winner]]))
