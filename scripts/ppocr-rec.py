#!/usr/bin/python3
"""Rewrites the PP-OCRv4 line recognition model into files the distribution's OpenCV dnn loads.

    ppocr-rec.py SOURCE.onnx OUTDIR WIDTH...

writes OUTDIR/rec-<WIDTH>.onnx for each input width (the input is 1x3x48xWIDTH). The dnn
importer cannot follow shapes computed at run time, so every reshape target is worked out for
the fixed input and stored as a constant, and the nodes that computed it are dropped; and it
cannot apply a per-channel constant to a 3-D tensor (the layer normalisations' scales and
shifts, the linear layers' biases), so those are stored at the full shape of the tensor.
"""
import os
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference


def constants(graph):
    values = {i.name: numpy_helper.to_array(i) for i in graph.initializer}
    for n in graph.node:
        if n.op_type == 'Constant':
            values[n.output[0]] = numpy_helper.to_array(n.attribute[0].t)
    return values


def shapes(model):
    inferred = shape_inference.infer_shapes(model)
    out = {}
    for vi in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
        dims = vi.type.tensor_type.shape.dim
        if dims and all(d.HasField('dim_value') for d in dims):
            out[vi.name] = [d.dim_value for d in dims]
    return out


def attrs(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def evaluate(name, producers, values, known):
    """The value of a tensor computed only from shapes and constants; None when it is not."""
    if name in values:
        return values[name]
    node = producers.get(name)
    if node is None:
        return None
    a = attrs(node)
    if node.op_type == 'Shape':
        return np.array(known[node.input[0]], dtype=np.int64) if node.input[0] in known else None
    ins = [evaluate(i, producers, values, known) for i in node.input]
    if any(v is None for v in ins):
        return None
    if node.op_type == 'Cast':
        r = ins[0].astype(np.int64 if a['to'] == 7 else np.int32 if a['to'] == 6 else np.float32)
    elif node.op_type == 'Concat':
        r = np.concatenate(ins, axis=a['axis'])
    elif node.op_type == 'Slice':
        r = ins[0]
        for ax, s, e in zip(a.get('axes', range(len(a['starts']))), a['starts'], a['ends']):
            idx = [slice(None)] * r.ndim
            idx[ax] = slice(s, e)
            r = r[tuple(idx)]
    else:
        return None
    values[name] = r
    return r


def prune(graph):
    """Drops the nodes no output depends on."""
    producers = {o: n for n in graph.node for o in n.output}
    needed, stack = set(), [o.name for o in graph.output]
    while stack:
        t = stack.pop()
        n = producers.get(t)
        if n is None or id(n) in needed:
            continue
        needed.add(id(n))
        stack.extend(n.input)
    keep = [n for n in graph.node if id(n) in needed]
    del graph.node[:]
    graph.node.extend(keep)
    used = {i for n in graph.node for i in n.input}
    inits = [i for i in graph.initializer if i.name in used]
    del graph.initializer[:]
    graph.initializer.extend(inits)


def rewrite(source, width):
    model = onnx.load(source)
    graph = model.graph
    dims = graph.input[0].type.tensor_type.shape.dim
    for d, v in zip(dims, (1, 3, 48, width)):
        d.ClearField('dim_param')
        d.dim_value = v
    del graph.value_info[:]

    # Reshape targets, one at a time: each fixed target lets inference reach the next one.
    for _ in range(32):
        known = shapes(model)
        values = constants(graph)
        producers = {o: n for n in graph.node for o in n.output}
        pending = [n for n in graph.node if n.op_type == 'Reshape' and n.input[1] not in values]
        if not pending:
            break
        fixed = False
        for n in pending:
            target = evaluate(n.input[1], producers, values, known)
            if target is None or n.input[0] not in known:
                continue
            target = target.astype(np.int64).copy()
            src = known[n.input[0]]
            for i, v in enumerate(target):  # 0 copies the input's dimension
                if v == 0:
                    target[i] = src[i]
            if (target == -1).any():
                rest = int(np.prod(src)) // int(np.prod(target[target != -1]))
                target[target == -1] = rest
            name = n.input[1] + '_fixed'
            graph.initializer.append(numpy_helper.from_array(target, name))
            n.input[1] = name
            fixed = True
        prune(graph)
        if not fixed:
            raise SystemExit('a reshape target could not be worked out')
    else:
        raise SystemExit('reshape targets did not settle')

    # Per-channel constants on 3-D tensors, stored at the tensor's shape.
    known = shapes(model)
    values = constants(graph)
    count = 0
    for n in graph.node:
        if n.op_type not in ('Mul', 'Add') or n.output[0] not in known:
            continue
        full = known[n.output[0]]
        if len(full) != 3:
            continue
        for k, i in enumerate(n.input):
            v = values.get(i)
            if v is None or v.ndim != 1 or v.shape[0] <= 1 or list(v.shape) == full:
                continue
            name = f'{i}_full{count}'
            count += 1
            graph.initializer.append(numpy_helper.from_array(
                np.ascontiguousarray(np.broadcast_to(v, full)).astype(v.dtype), name))
            n.input[k] = name
    prune(graph)
    # Constant nodes become initializers: the importer handles those everywhere.
    values = {n.output[0]: numpy_helper.to_array(n.attribute[0].t) for n in graph.node if n.op_type == 'Constant'}
    keep = [n for n in graph.node if n.op_type != 'Constant']
    del graph.node[:]
    graph.node.extend(keep)
    for name, v in values.items():
        graph.initializer.append(numpy_helper.from_array(v, name))
    prune(graph)
    del graph.value_info[:]
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    source, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    for w in sys.argv[3:]:
        width = int(w)
        if width < 32 or width % 8:
            raise SystemExit(f'width {w}: a multiple of 8, at least 32')
        model = rewrite(source, width)
        out = os.path.join(outdir, f'rec-{width}.onnx')
        onnx.save(model, out + '.part')
        os.replace(out + '.part', out)


if __name__ == '__main__':
    main()
