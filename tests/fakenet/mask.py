"""Read masks as the fake node applies them: a path names a field of the answered message and
may descend into singular and repeated message fields ("transactions.digest" keeps only the
digest of every transaction). A path that names no field is refused, so a typo in a client's
fixed mask fails loudly instead of quietly returning less. No mask, or a mask without paths,
answers the whole message.
"""


class MaskError(ValueError):
    pass


def parse(descriptor, field_mask):
    """The path tree {field name: subtree, or None for the whole field}; None means everything."""
    if field_mask is None or not field_mask.paths:
        return None
    tree = {}
    for path in field_mask.paths:
        _add(tree, descriptor, path)
    return tree


def _add(tree, descriptor, path):
    node, desc = tree, descriptor
    parts = path.split(".")
    for i, part in enumerate(parts):
        field = desc.fields_by_name.get(part) if desc is not None else None
        if field is None:
            raise MaskError(f'read_mask path "{path}" names no field of {descriptor.full_name}')
        last = i == len(parts) - 1
        if last:
            node[part] = None
            return
        is_map = field.message_type is not None and field.message_type.GetOptions().map_entry
        if field.message_type is None or is_map:
            raise MaskError(f'read_mask path "{path}" descends into {field.full_name}, which has no fields')
        if part in node and node[part] is None:
            return  # an earlier path already keeps the whole field
        node = node.setdefault(part, {})
        desc = field.message_type


def apply(message, tree):
    """A copy of the message holding only what the tree names."""
    out = type(message)()
    out.CopyFrom(message)
    if tree is not None:
        _prune(out, tree)
    return out


def _prune(message, tree):
    for field in message.DESCRIPTOR.fields:
        if field.name not in tree:
            message.ClearField(field.name)
            continue
        sub = tree[field.name]
        if sub is None:
            continue
        if field.is_repeated:
            for element in getattr(message, field.name):
                _prune(element, sub)
        elif message.HasField(field.name):
            _prune(getattr(message, field.name), sub)


def project(message, field_mask):
    """Parse and apply in one step (the mask is validated against the message's type)."""
    return apply(message, parse(message.DESCRIPTOR, field_mask))
