#!/usr/bin/python3
"""Rewrites the PP-OCRv4 line recognition model into files the distribution's OpenCV dnn loads.

    ppocr-rec.py SOURCE.onnx OUTDIR WIDTH...

writes OUTDIR/rec-<WIDTH>.onnx for each input width (the input is 1x3x48xWIDTH) and
OUTDIR/version. The dnn importer cannot follow shapes computed at run time, so every reshape
target is worked out for the fixed input and stored as a constant, and the nodes that computed it
are dropped; and it cannot apply a per-channel constant to a 3-D tensor (the layer
normalisations' scales and shifts, the linear layers' biases), so those are stored at the full
shape of the tensor.

Then the network is made cheaper to run without changing what it computes: the scalar scale and
shift after each convolution, and the one before each pointwise convolution, go into that
convolution's weights; the hard swish, spelt out in four element-wise steps, becomes the form the
importer fuses into the convolution; and each 5x5 depthwise convolution becomes four 3x3 ones
summed, as the importer runs only 3x3 depthwise kernels on its fast path; and the classifier
becomes a 1x1 convolution giving scores, the softmax left to the reader.
"""
import os
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference

# Written to OUTDIR/version; set-up converts again when the files were made by another version.
VERSION = '3'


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


class Folder:
    """Rewrites of a graph with scalar and weight constants in its initializers."""

    def __init__(self, graph):
        self.graph = graph
        self.inits = {i.name: i for i in graph.initializer}
        self.dead = set()

    def const(self, name):
        i = self.inits.get(name)
        return None if i is None else numpy_helper.to_array(i)

    def scalar(self, name):
        v = self.const(name)
        return None if v is None or v.size != 1 else float(v.reshape(-1)[0])

    def put(self, name, value):
        t = numpy_helper.from_array(np.ascontiguousarray(value).astype(np.float32), name)
        if name in self.inits:
            self.inits[name].CopyFrom(t)
        else:
            self.graph.initializer.append(t)
            self.inits[name] = self.graph.initializer[-1]

    def users(self):
        out = {}
        for n in self.graph.node:
            for i in n.input:
                out.setdefault(i, []).append(n)
        for o in self.graph.output:
            out.setdefault(o.name, []).append(None)
        return out

    def only_user(self, users, name, op):
        u = users.get(name, [])
        return u[0] if len(u) == 1 and u[0] is not None and u[0].op_type == op else None

    def weights(self, conv):
        w = self.const(conv.input[1]).astype(np.float64)
        b = self.const(conv.input[2]).astype(np.float64) if len(conv.input) > 2 else np.zeros(w.shape[0])
        return w, b

    def set_weights(self, conv, w, b):
        self.put(conv.output[0] + '_w', w)
        self.put(conv.output[0] + '_b', b)
        conv.input[1] = conv.output[0] + '_w'
        if len(conv.input) > 2:
            conv.input[2] = conv.output[0] + '_b'
        else:
            conv.input.append(conv.output[0] + '_b')

    def rename_input(self, old, new):
        for n in self.graph.node:
            for k, i in enumerate(n.input):
                if i == old:
                    n.input[k] = new

    def sweep(self):
        keep = [n for n in self.graph.node if id(n) not in self.dead]
        del self.graph.node[:]
        self.graph.node.extend(keep)
        self.dead.clear()


def scale_shift(f, users, name):
    """The scalar Mul (and Add) reading name: (scale, shift, nodes, output), or None."""
    mul = f.only_user(users, name, 'Mul')
    if mul is None:
        return None
    k = f.scalar(mul.input[1] if mul.input[0] == name else mul.input[0])
    if k is None:
        return None
    add = f.only_user(users, mul.output[0], 'Add')
    if add is not None:
        b = f.scalar(add.input[1] if add.input[0] == mul.output[0] else add.input[0])
        if b is not None:
            return k, b, [mul, add], add.output[0]
    return k, 0.0, [mul], mul.output[0]


def fold_after_conv(f):
    users = f.users()
    count = 0
    for conv in list(f.graph.node):
        if conv.op_type != 'Conv':
            continue
        found = scale_shift(f, users, conv.output[0])
        if found is None:
            continue
        k, b, nodes, last = found
        w, bias = f.weights(conv)
        f.set_weights(conv, w * k, bias * k + b)
        f.rename_input(last, conv.output[0])
        f.dead.update(id(n) for n in nodes)
        count += 1
    f.sweep()
    return count


def hard_swish(f):
    users = f.users()
    replace = {}
    for add in f.graph.node:
        if add.op_type != 'Add':
            continue
        x = add.input[0] if f.scalar(add.input[1]) == 3.0 else add.input[1] if f.scalar(add.input[0]) == 3.0 else None
        clip = f.only_user(users, add.output[0], 'Clip')
        if x is None or clip is None or len(clip.input) != 1:
            continue
        a = {t.name: helper.get_attribute_value(t) for t in clip.attribute}
        mul = f.only_user(users, clip.output[0], 'Mul')
        if a.get('min') != 0.0 or a.get('max') != 6.0 or mul is None or set(mul.input) != {x, clip.output[0]}:
            continue
        div = f.only_user(users, mul.output[0], 'Div')
        if div is None or div.input[0] != mul.output[0] or f.scalar(div.input[1]) != 6.0:
            continue
        gate = add.output[0] + '_gate'
        replace[id(add)] = [helper.make_node('HardSigmoid', [x], [gate], alpha=1.0 / 6.0, beta=0.5),
                            helper.make_node('Mul', [x, gate], [div.output[0]])]
        f.dead.update(id(n) for n in (clip, mul, div))
    nodes = []
    for n in f.graph.node:
        if id(n) in replace:
            nodes.extend(replace[id(n)])
        elif id(n) not in f.dead:
            nodes.append(n)
    f.dead.clear()
    del f.graph.node[:]
    f.graph.node.extend(nodes)
    return len(replace)


def fold_before_conv(f):
    """A scalar scale and shift into the convolution after it. A shift only goes into a 1x1
    convolution without padding: elsewhere the padding would see it."""
    users = f.users()
    count = 0
    for n in list(f.graph.node):
        if id(n) in f.dead:
            continue
        for x in n.output:
            found = scale_shift(f, users, x)
            if found is None:
                continue
            k, b, nodes, last = found
            conv = f.only_user(users, last, 'Conv')
            if conv is None or conv.input[0] != last:
                continue
            a = {t.name: helper.get_attribute_value(t) for t in conv.attribute}
            w, bias = f.weights(conv)
            pointwise = w.shape[2:] == (1, 1) and a.get('group', 1) == 1 and not any(a.get('pads', []))
            if b != 0.0 and not pointwise:
                continue
            f.set_weights(conv, w * k, bias + b * w.sum(axis=(1, 2, 3)))
            conv.input[0] = x
            f.dead.update(id(m) for m in nodes)
            count += 1
    f.sweep()
    return count


def split_depthwise(f):
    """Each 5x5 depthwise convolution with padding 2 as the sum of four 3x3 ones, each covering a
    corner of the kernel (the overlap rows and columns zero in all but one)."""
    count = 0
    nodes = []
    for n in f.graph.node:
        a = {t.name: helper.get_attribute_value(t) for t in n.attribute}
        w = f.const(n.input[1]) if n.op_type == 'Conv' else None
        if (w is None or a.get('kernel_shape') != [5, 5] or a.get('pads') != [2, 2, 2, 2]
                or a.get('dilations', [1, 1]) != [1, 1] or w.shape[1] != 1 or a.get('group', 1) != w.shape[0]):
            nodes.append(n)
            continue
        w, bias = f.weights(n)
        parts = []
        for r in (0, 2):
            for c in (0, 2):
                k = np.zeros((w.shape[0], 1, 3, 3))
                r1, c1 = r // 2, c // 2  # the second piece leaves its first row/column to the first
                k[:, :, r1:, c1:] = w[:, :, r + r1:r + 3, c + c1:c + 3]
                name = f'{n.output[0]}_part{r}{c}'
                f.put(name + '_w', k)
                ins = [n.input[0], name + '_w']
                if not parts:
                    f.put(name + '_b', bias)
                    ins.append(name + '_b')
                nodes.append(helper.make_node('Conv', ins, [name], group=w.shape[0], kernel_shape=[3, 3],
                                              pads=[2 - r, 2 - c, r, c], strides=a.get('strides', [1, 1])))
                parts.append(name)
        nodes.append(helper.make_node('Sum', parts, [n.output[0]]))
        count += 1
    del f.graph.node[:]
    f.graph.node.extend(nodes)
    return count


def head_as_conv(f):
    """The classifier, a linear layer and softmax over the transposed feature rows, as a 1x1
    convolution over the features before the transpose, which the importer runs several times
    faster. The network then gives class scores as 1 x classes x 1 x steps; the reader transposes
    them and takes the softmax itself, sooner than the importer's layers do."""
    users = f.users()
    outputs = {o.name: o for o in f.graph.output}
    for sq in f.graph.node:
        a = {t.name: helper.get_attribute_value(t) for t in sq.attribute}
        if sq.op_type != 'Squeeze' or a.get('axes') != [2]:
            continue
        tr = f.only_user(users, sq.output[0], 'Transpose')
        if tr is None or [helper.get_attribute_value(t) for t in tr.attribute] != [[0, 2, 1]]:
            continue
        mm = f.only_user(users, tr.output[0], 'MatMul')
        w = f.const(mm.input[1]) if mm is not None and mm.input[0] == tr.output[0] else None
        add = f.only_user(users, mm.output[0], 'Add') if w is not None else None
        if add is None or w.ndim != 2:
            continue
        b = f.const(add.input[1] if add.input[0] == mm.output[0] else add.input[0])
        if b is None or b.shape[-1] != w.shape[1] or not (b.reshape(-1, w.shape[1]) == b.reshape(-1, w.shape[1])[0]).all():
            continue
        soft = f.only_user(users, add.output[0], 'Softmax')
        if soft is None or [helper.get_attribute_value(t) for t in soft.attribute] != [2] or soft.output[0] not in outputs:
            continue
        name = mm.output[0] + '_conv'
        f.put(name + '_w', w.T.reshape(w.shape[1], w.shape[0], 1, 1))
        f.put(name + '_b', b.reshape(-1, w.shape[1])[0])
        conv = helper.make_node('Conv', [sq.input[0], name + '_w', name + '_b'], [soft.output[0]], kernel_shape=[1, 1])
        gone = {id(sq), id(tr), id(mm), id(add)}
        nodes = []
        for n in f.graph.node:
            if id(n) == id(soft):
                nodes.append(conv)
            elif id(n) not in gone:
                nodes.append(n)
        del f.graph.node[:]
        f.graph.node.extend(nodes)
        dims = outputs[soft.output[0]].type.tensor_type.shape.dim
        classes = dims[2].dim_value
        del dims[:]
        for v in (1, classes, 1):
            dims.add().dim_value = v
        dims.add().dim_param = 'steps'
        return 1
    raise SystemExit('the classifier is not where it was expected')


def simplify(graph):
    f = Folder(graph)
    fold_after_conv(f)
    hard_swish(f)
    fold_before_conv(f)
    split_depthwise(f)
    head_as_conv(f)
    prune(graph)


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
    simplify(graph)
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
    with open(os.path.join(outdir, 'version'), 'w') as f:
        f.write(VERSION + '\n')


if __name__ == '__main__':
    main()
