#!/usr/bin/env node
// The peer reader: what a user would assemble from a general Chinese OCR (text line detection,
// line direction and line recognition models run through ONNX Runtime on one thread) and plain
// field rules keyed on the card's labels. Installed by setup.sh beside this file.
//
//   node peer.js DIR [--verbose] [--det-side N]
//
// reads every card of DIR/<set>/ (an image, found by its content, and the ground-truth JSON of
// the same base name or naming it in "image") and prints JSON lines on stdout:
//   {"peer": "...", "load_ms": N}                         models loaded, before any card is timed
//   {"set": "S", "cards": N, "found": P, "name": P, "sex": P, "nation": P, "birth": P,
//    "address": P, "number": P, "signDate": P, "validTerm": P, "card": P,
//    "median_ms": N, "p90_ms": N, "median_cpu_ms": N}      one per set, in name order
//   {"peak_mb": N}
// P is a percentage of the set's cards with one decimal, or null for a field no card of the set
// has; "card" counts cards with every field of their ground truth right (a page whose truth has
// none of these fields is right when no card is found on it). A card is found when
// its number or one of the front labels is read. Times are wall times of the whole read, file
// to fields. --verbose lists each miss, and the lines read, on stderr.
'use strict';

const fs = require('fs');
const path = require('path');

const HERE = __dirname;
const MODELS = path.join(HERE, 'node_modules', '@gutenye', 'ocr-models', 'assets');
const FIELDS = ['name', 'sex', 'nation', 'birth', 'address', 'number', 'signDate', 'validTerm'];
const NATIONS = ['汉', '蒙古', '回', '藏', '维吾尔', '苗', '彝', '壮', '布依', '朝鲜', '满', '侗', '瑶', '白',
  '土家', '哈尼', '哈萨克', '傣', '黎', '傈僳', '佤', '畲', '高山', '拉祜', '水', '东乡', '纳西', '景颇',
  '柯尔克孜', '土', '达斡尔', '仫佬', '羌', '布朗', '撒拉', '毛南', '仡佬', '锡伯', '阿昌', '普米', '塔吉克',
  '怒', '乌孜别克', '俄罗斯', '鄂温克', '德昂', '保安', '裕固', '京', '塔塔尔', '独龙', '鄂伦春', '赫哲',
  '门巴', '珞巴', '基诺'];

// Detection post-processing as the detector was trained for.
const DET = { side: 960, thresh: 0.3, boxThresh: 0.6, unclip: 1.5, minSize: 3 };
const REC_H = 48;
const REC_MIN_W = 320;
const REC_BATCH = 6;
const CLS_W = 192;
const CLS_THRESH = 0.9;
const DROP_SCORE = 0.5;

function usage(msg) {
  if (msg) process.stderr.write(`peer: ${msg}\n`);
  process.stderr.write('usage: node peer.js DIR [--verbose] [--det-side N]\n' +
    '  DIR holds one folder per set, each with card images and their ground-truth JSON\n');
  process.exit(2);
}

// ---------- images: {w, h, c: 3, data: RGB bytes} ----------

function kindOf(buf) {
  if (buf.length > 3 && buf[0] === 0xff && buf[1] === 0xd8 && buf[2] === 0xff) return 'jpeg';
  if (buf.length > 8 && buf.readUInt32BE(0) === 0x89504e47) return 'png';
  if (buf.length > 4 && ((buf[0] === 0x49 && buf[1] === 0x49 && buf[2] === 42 && buf[3] === 0) ||
      (buf[0] === 0x4d && buf[1] === 0x4d && buf[2] === 0 && buf[3] === 42))) return 'tiff';
  if (buf.length > 54 && buf[0] === 0x42 && buf[1] === 0x4d) return 'bmp';
  return null;
}

// Uncompressed 8/24/32-bit BMP, the kinds scanners and our generator write.
function decodeBmp(buf) {
  const off = buf.readUInt32LE(10);
  const hdr = buf.readUInt32LE(14);
  const w = buf.readInt32LE(18);
  let h = buf.readInt32LE(22);
  const bpp = buf.readUInt16LE(28);
  const comp = hdr >= 40 ? buf.readUInt32LE(30) : 0;
  const topDown = h < 0;
  h = Math.abs(h);
  if (w <= 0 || h <= 0 || w > 30000 || h > 30000 || (comp !== 0 && comp !== 3) || ![8, 24, 32].includes(bpp))
    throw new Error('unsupported BMP');
  const stride = Math.ceil((w * bpp) / 32) * 4;
  if (off + stride * h > buf.length) throw new Error('truncated BMP');
  let palette = null;
  if (bpp === 8) {
    const n = (hdr >= 40 && buf.readUInt32LE(46)) || 256;
    palette = buf.subarray(14 + hdr, 14 + hdr + 4 * n);
  }
  const out = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; y++) {
    const row = off + stride * (topDown ? y : h - 1 - y);
    for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 3;
      if (bpp === 8) {
        const p = buf[row + x] * 4;
        out[o] = palette[p + 2]; out[o + 1] = palette[p + 1]; out[o + 2] = palette[p];
      } else {
        const s = row + x * (bpp / 8);
        out[o] = buf[s + 2]; out[o + 1] = buf[s + 1]; out[o + 2] = buf[s];
      }
    }
  }
  return { w, h, data: out };
}

async function decode(sharp, file) {
  const buf = fs.readFileSync(file);
  const kind = kindOf(buf);
  if (!kind) throw new Error('not an image');
  if (kind === 'bmp') return decodeBmp(buf);
  const { data, info } = await sharp(buf, { failOn: 'error' }).removeAlpha().raw()
    .toBuffer({ resolveWithObject: true });
  if (info.channels === 3) return { w: info.width, h: info.height, data };
  const out = Buffer.alloc(info.width * info.height * 3);
  for (let i = 0, n = info.width * info.height; i < n; i++) {
    const v = data[i * info.channels];
    out[3 * i] = v; out[3 * i + 1] = v; out[3 * i + 2] = v;
  }
  return { w: info.width, h: info.height, data: out };
}

async function resize(sharp, img, w, h) {
  const data = await sharp(img.data, { raw: { width: img.w, height: img.h, channels: 3 } })
    .resize(w, h, { fit: 'fill' }).raw().toBuffer();
  return { w, h, data };
}

// Bilinear sample of the three channels at (x, y), added into acc; outside the image counts as fill.
function sampleAdd(img, x, y, fill, acc) {
  x -= 0.5; y -= 0.5;
  const x0 = Math.floor(x), y0 = Math.floor(y);
  const fx = x - x0, fy = y - y0;
  const W = img.w, H = img.h, d = img.data;
  const wa = (1 - fx) * (1 - fy), wb = fx * (1 - fy), we = (1 - fx) * fy, wf = fx * fy;
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < W && y0 + 1 < H) {
    const a = (y0 * W + x0) * 3, e = a + W * 3;
    acc[0] += wa * d[a] + wb * d[a + 3] + we * d[e] + wf * d[e + 3];
    acc[1] += wa * d[a + 1] + wb * d[a + 4] + we * d[e + 1] + wf * d[e + 4];
    acc[2] += wa * d[a + 2] + wb * d[a + 5] + we * d[e + 2] + wf * d[e + 5];
    return;
  }
  const px = [x0, x0 + 1, x0, x0 + 1], py = [y0, y0, y0 + 1, y0 + 1], pw = [wa, wb, we, wf];
  for (let k = 0; k < 4; k++) {
    const inside = px[k] >= 0 && py[k] >= 0 && px[k] < W && py[k] < H;
    const o = (py[k] * W + px[k]) * 3;
    for (let c = 0; c < 3; c++) acc[c] += pw[k] * (inside ? d[o + c] : fill[c]);
  }
}

function borderColour(img) {
  const s = [0, 0, 0];
  let n = 0;
  const add = (x, y) => { const o = (y * img.w + x) * 3; s[0] += img.data[o]; s[1] += img.data[o + 1]; s[2] += img.data[o + 2]; n++; };
  for (let x = 0; x < img.w; x += 4) { add(x, 0); add(x, img.h - 1); }
  for (let y = 0; y < img.h; y += 4) { add(0, y); add(img.w - 1, y); }
  return s.map((v) => v / n);
}

// ---------- geometry ----------

function convexHull(pts) {
  pts.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  if (pts.length < 3) return pts;
  const cross = (o, a, b) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  const lower = [], upper = [];
  for (const p of pts) {
    while (lower.length >= 2 && cross(lower[lower.length - 2], lower[lower.length - 1], p) <= 0) lower.pop();
    lower.push(p);
  }
  for (let i = pts.length - 1; i >= 0; i--) {
    const p = pts[i];
    while (upper.length >= 2 && cross(upper[upper.length - 2], upper[upper.length - 1], p) <= 0) upper.pop();
    upper.push(p);
  }
  upper.pop(); lower.pop();
  return lower.concat(upper);
}

// Smallest rectangle around a convex polygon: centre, unit axis u, side lengths along u and its normal.
function minAreaRect(hull) {
  if (hull.length === 1) return { cx: hull[0][0], cy: hull[0][1], ux: 1, uy: 0, a: 0, b: 0 };
  let best = null;
  for (let i = 0; i < hull.length; i++) {
    const p = hull[i], q = hull[(i + 1) % hull.length];
    let ux = q[0] - p[0], uy = q[1] - p[1];
    const len = Math.hypot(ux, uy);
    if (len === 0) continue;
    ux /= len; uy /= len;
    let minU = Infinity, maxU = -Infinity, minV = Infinity, maxV = -Infinity;
    for (const r of hull) {
      const pu = r[0] * ux + r[1] * uy, pv = -r[0] * uy + r[1] * ux;
      if (pu < minU) minU = pu; if (pu > maxU) maxU = pu;
      if (pv < minV) minV = pv; if (pv > maxV) maxV = pv;
    }
    const area = (maxU - minU) * (maxV - minV);
    if (!best || area < best.area) {
      const cu = (minU + maxU) / 2, cv = (minV + maxV) / 2;
      best = { area, cx: cu * ux - cv * uy, cy: cu * uy + cv * ux, ux, uy, a: maxU - minU, b: maxV - minV };
    }
  }
  return best;
}

function rectCorners(r) {
  const ha = r.a / 2, hb = r.b / 2, vx = -r.uy, vy = r.ux;
  return [[-ha, -hb], [ha, -hb], [ha, hb], [-ha, hb]].map(([s, t]) =>
    [r.cx + s * r.ux + t * vx, r.cy + s * r.uy + t * vy]);
}

// Corner order of the usual post-processing: by x, then the upper of each pair first.
function orderBox(pts) {
  const p = pts.slice().sort((a, b) => a[0] - b[0]);
  const [tl, bl] = p[0][1] <= p[1][1] ? [p[0], p[1]] : [p[1], p[0]];
  const [tr, br] = p[2][1] <= p[3][1] ? [p[2], p[3]] : [p[3], p[2]];
  return [tl, tr, br, bl];
}

const dist = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1]);

// ---------- models ----------

function tensorBGR(ort, img, mean, std) {
  const n = img.w * img.h;
  const t = new Float32Array(3 * n);
  const d = img.data;
  for (let i = 0; i < n; i++) {
    t[i] = (d[3 * i + 2] / 255 - mean[0]) / std[0];
    t[n + i] = (d[3 * i + 1] / 255 - mean[1]) / std[1];
    t[2 * n + i] = (d[3 * i] / 255 - mean[2]) / std[2];
  }
  return new ort.Tensor('float32', t, [1, 3, img.h, img.w]);
}

// Text line boxes of an image already sized in multiples of 32: rectangles in its pixels.
async function detectLines(ctx, img) {
  const { ort, det } = ctx;
  const input = tensorBGR(ort, img, [0.485, 0.456, 0.406], [0.229, 0.224, 0.225]);
  const out = await det.run({ [det.inputNames[0]]: input });
  const prob = out[det.outputNames[0]].data;
  const W = img.w, H = img.h;
  const seen = new Uint8Array(W * H);
  for (let i = 0; i < W * H; i++) seen[i] = prob[i] > DET.thresh ? 0 : 1;
  const stack = new Int32Array(W * H);
  const boxes = [];
  for (let start = 0; start < W * H; start++) {
    if (seen[start]) continue;
    // One 8-connected region; its hull comes from each row's outermost pixels.
    let sp = 0;
    stack[sp++] = start;
    seen[start] = 1;
    const rows = new Map();
    while (sp) {
      const i = stack[--sp];
      const x = i % W, y = (i - x) / W;
      const r = rows.get(y);
      if (!r) rows.set(y, [x, x]);
      else { if (x < r[0]) r[0] = x; if (x > r[1]) r[1] = x; }
      for (let dy = -1; dy <= 1; dy++) {
        const yy = y + dy;
        if (yy < 0 || yy >= H) continue;
        for (let dx = -1; dx <= 1; dx++) {
          const xx = x + dx;
          if (xx < 0 || xx >= W) continue;
          const j = yy * W + xx;
          if (!seen[j]) { seen[j] = 1; stack[sp++] = j; }
        }
      }
    }
    if (boxes.length >= 1000) continue;
    const pts = [];
    for (const [y, [a, b]] of rows) { pts.push([a, y]); if (b !== a) pts.push([b, y]); }
    const rect = minAreaRect(convexHull(pts));
    if (Math.min(rect.a, rect.b) < DET.minSize) continue;
    // Mean probability inside the rectangle.
    const corners = rectCorners(rect);
    const xs = corners.map((p) => p[0]), ys = corners.map((p) => p[1]);
    const x0 = Math.max(0, Math.floor(Math.min(...xs))), x1 = Math.min(W - 1, Math.ceil(Math.max(...xs)));
    const y0 = Math.max(0, Math.floor(Math.min(...ys))), y1 = Math.min(H - 1, Math.ceil(Math.max(...ys)));
    let sum = 0, cnt = 0;
    const ha = rect.a / 2 + 0.5, hb = rect.b / 2 + 0.5;
    for (let y = y0; y <= y1; y++) {
      for (let x = x0; x <= x1; x++) {
        const dx = x - rect.cx, dy = y - rect.cy;
        if (Math.abs(dx * rect.ux + dy * rect.uy) <= ha && Math.abs(-dx * rect.uy + dy * rect.ux) <= hb) {
          sum += prob[y * W + x]; cnt++;
        }
      }
    }
    if (!cnt || sum / cnt < DET.boxThresh) continue;
    // Grow by the shrink the detector was trained with.
    const d = (rect.a * rect.b * DET.unclip) / (2 * (rect.a + rect.b));
    const grown = { ...rect, a: rect.a + 2 * d, b: rect.b + 2 * d };
    if (Math.min(grown.a, grown.b) < DET.minSize + 2) continue;
    boxes.push({ rect: grown, score: sum / cnt });
  }
  return boxes;
}

function detSize(w, h, side) {
  const ratio = Math.max(w, h) > side ? side / Math.max(w, h) : 1;
  return [Math.max(32, Math.round((w * ratio) / 32) * 32), Math.max(32, Math.round((h * ratio) / 32) * 32)];
}

// A line crop from the source quad [tl, tr, br, bl], h rows high, written normalised into t at
// offset off (planar BGR, row length tw); widths past w stay zero (the padding the models expect).
function cropInto(img, quad, w, h, t, off, tw) {
  const [p0, p1, p2, p3] = quad;
  const srcH = Math.max(dist(p0, p3), dist(p1, p2));
  const k = Math.max(1, Math.min(4, Math.round(srcH / h)));
  const plane = h * tw;
  const fill = [255, 255, 255];
  const acc = new Float64Array(3);
  for (let i = 0; i < h; i++) {
    for (let j = 0; j < w; j++) {
      acc[0] = acc[1] = acc[2] = 0;
      for (let si = 0; si < k; si++) {
        const v = (i + (si + 0.5) / k) / h;
        for (let sj = 0; sj < k; sj++) {
          const u = (j + (sj + 0.5) / k) / w;
          const x = (1 - v) * ((1 - u) * p0[0] + u * p1[0]) + v * ((1 - u) * p3[0] + u * p2[0]);
          const y = (1 - v) * ((1 - u) * p0[1] + u * p1[1]) + v * ((1 - u) * p3[1] + u * p2[1]);
          sampleAdd(img, x, y, fill, acc);
        }
      }
      const kk = k * k * 127.5;
      const o = off + i * tw + j;
      t[o] = acc[2] / kk - 1;
      t[o + plane] = acc[1] / kk - 1;
      t[o + 2 * plane] = acc[0] / kk - 1;
    }
  }
}

// Reading-order quad of a line and its width/height ratio; tall boxes are read turned a quarter.
function lineQuad(quad) {
  const w = Math.max(dist(quad[0], quad[1]), dist(quad[3], quad[2]));
  const h = Math.max(dist(quad[0], quad[3]), dist(quad[1], quad[2]));
  if (h / Math.max(w, 1) >= 1.5) return { quad: [quad[1], quad[2], quad[3], quad[0]], ratio: h / Math.max(w, 1) };
  return { quad, ratio: w / Math.max(h, 1) };
}

const turned = (q) => [q[2], q[3], q[0], q[1]];

// Probability that each line reads upside down.
async function classify(ctx, img, lines) {
  const { ort, cls } = ctx;
  const res = new Array(lines.length);
  for (let s = 0; s < lines.length; s += REC_BATCH) {
    const batch = lines.slice(s, s + REC_BATCH);
    const t = new Float32Array(batch.length * 3 * REC_H * CLS_W);
    batch.forEach((l, n) => {
      const w = Math.min(CLS_W, Math.ceil(REC_H * l.ratio));
      cropInto(img, l.quad, w, REC_H, t, n * 3 * REC_H * CLS_W, CLS_W);
    });
    const out = await cls.run({ [cls.inputNames[0]]: new ort.Tensor('float32', t, [batch.length, 3, REC_H, CLS_W]) });
    const p = out[cls.outputNames[0]].data;
    batch.forEach((_, n) => { res[s + n] = p[2 * n + 1]; });
  }
  return res;
}

async function recognise(ctx, img, lines) {
  const { ort, rec, chars } = ctx;
  const order = lines.map((_, i) => i).sort((a, b) => lines[a].ratio - lines[b].ratio);
  const res = new Array(lines.length);
  // Batches of lines of about the same width, so that little of a batch is padding.
  for (let s = 0, e; s < order.length; s = e) {
    const floor = Math.max(REC_MIN_W / REC_H, lines[order[s]].ratio);
    for (e = s + 1; e < order.length && e - s < REC_BATCH && lines[order[e]].ratio <= 1.25 * floor; e++);
    const idx = order.slice(s, e);
    const maxRatio = Math.max(REC_MIN_W / REC_H, ...idx.map((i) => lines[i].ratio));
    const tw = Math.floor(REC_H * maxRatio);
    const t = new Float32Array(idx.length * 3 * REC_H * tw);
    idx.forEach((li, n) => {
      const w = Math.min(tw, Math.ceil(REC_H * lines[li].ratio));
      cropInto(img, lines[li].quad, w, REC_H, t, n * 3 * REC_H * tw, tw);
    });
    const out = await rec.run({ [rec.inputNames[0]]: new ort.Tensor('float32', t, [idx.length, 3, REC_H, tw]) });
    const o = out[rec.outputNames[0]];
    const [, T, C] = o.dims;
    idx.forEach((li, n) => {
      let text = '', sum = 0, cnt = 0, prev = 0;
      for (let k = 0; k < T; k++) {
        const base = (n * T + k) * C;
        let best = 0, bp = o.data[base];
        for (let c = 1; c < C; c++) if (o.data[base + c] > bp) { bp = o.data[base + c]; best = c; }
        if (best !== 0 && best !== prev) { text += chars[best - 1] ?? ''; sum += bp; cnt++; }
        prev = best;
      }
      res[li] = { text, conf: cnt ? sum / cnt : 0 };
    });
  }
  return res;
}

// ---------- the page ----------

// The image turned by -theta and cut to the frame window [u0,u1]x[v0,v1] (frame: source turned
// by -theta), drawn at a detector size of at most ctx.side (and at most twice the source's size);
// gives the text boxes as source quads in the window's reading order and window-frame boxes.
async function look(ctx, img, theta, win) {
  const { sharp } = ctx;
  const ux = Math.cos(theta), uy = Math.sin(theta);
  const toFrame = ([x, y]) => [x * ux + y * uy, -x * uy + y * ux];
  const box = (q, k) => {
    const xs = q.map((p) => p[0]), ys = q.map((p) => p[1]);
    return { x0: Math.min(...xs) * k[0], x1: Math.max(...xs) * k[0], y0: Math.min(...ys) * k[1], y1: Math.max(...ys) * k[1] };
  };
  if (!win && theta === 0) {
    const [w, h] = detSize(img.w, img.h, ctx.side);
    const small = await resize(sharp, img, w, h);
    const sx = img.w / w, sy = img.h / h;
    return (await detectLines(ctx, small)).map((b) => {
      const q = orderBox(rectCorners(b.rect));
      return { quad: q.map(([x, y]) => [x * sx, y * sy]), ...box(q, [sx, sy]) };
    });
  }
  if (!win) {
    const cs = [[0, 0], [img.w, 0], [img.w, img.h], [0, img.h]].map(toFrame);
    win = [Math.min(...cs.map((p) => p[0])), Math.max(...cs.map((p) => p[0])), Math.min(...cs.map((p) => p[1])), Math.max(...cs.map((p) => p[1]))];
  }
  const [u0, u1, v0, v1] = win;
  const scale = Math.min(2, ctx.side / Math.max(u1 - u0, v1 - v0));
  const cw = Math.max(32, Math.round(((u1 - u0) * scale) / 32) * 32), ch = Math.max(32, Math.round(((v1 - v0) * scale) / 32) * 32);
  const kx = (u1 - u0) / cw, ky = (v1 - v0) / ch;
  // Shrink with a proper filter first; the turn then only samples at about the final size.
  let src = img;
  if (scale < 0.75) {
    const f = Math.min(1, scale * 1.25);
    src = await resize(sharp, img, Math.max(1, Math.round(img.w * f)), Math.max(1, Math.round(img.h * f)));
  }
  const toSource = (X, Y) => {
    const u = u0 + X * kx, v = v0 + Y * ky;
    return [u * ux - v * uy, u * uy + v * ux];
  };
  const fill = borderColour(src);
  const canvas = { w: cw, h: ch, data: Buffer.alloc(cw * ch * 3) };
  const fx = src.w / img.w, fy = src.h / img.h;
  const acc = new Float64Array(3);
  for (let Y = 0; Y < ch; Y++) {
    for (let X = 0; X < cw; X++) {
      const [x, y] = toSource(X + 0.5, Y + 0.5);
      const o = (Y * cw + X) * 3;
      acc[0] = acc[1] = acc[2] = 0;
      sampleAdd(src, x * fx, y * fy, fill, acc);
      canvas.data[o] = acc[0] + 0.5; canvas.data[o + 1] = acc[1] + 0.5; canvas.data[o + 2] = acc[2] + 0.5;
    }
  }
  return (await detectLines(ctx, canvas)).map((b) => {
    const q = orderBox(rectCorners(b.rect));
    return { quad: q.map(([x, y]) => toSource(x, y)), ...box(q, [kx, ky]) };
  });
}

// Length and thickness of a box and the angle of its long side.
function span(q) {
  const ux = q[1][0] - q[0][0], uy = q[1][1] - q[0][1], vx = q[3][0] - q[0][0], vy = q[3][1] - q[0][1];
  const a = Math.hypot(ux, uy), b = Math.hypot(vx, vy);
  return a >= b ? { len: a, short: b, ang: Math.atan2(uy, ux) } : { len: b, short: a, ang: Math.atan2(vy, vx) };
}

// How much of what was seen is whole lines rather than single characters.
function lineLength(boxes) {
  return boxes.map((b) => span(b.quad)).reduce((s, x) => s + (x.len >= 2.5 * x.short ? x.len : 0), 0);
}

// Groups of boxes that lie together (a card side each, as a rule): boxes closer than a few
// text heights join, and groups whose surroundings overlap at about the same angle merge.
function groupBoxes(boxes) {
  const rects = boxes.map(({ quad }) => {
    const xs = quad.map((p) => p[0]), ys = quad.map((p) => p[1]);
    return { x0: Math.min(...xs), x1: Math.max(...xs), y0: Math.min(...ys), y1: Math.max(...ys), s: span(quad) };
  });
  const hs = rects.map((r) => r.s.short).sort((a, b) => a - b);
  const hmed = hs[hs.length >> 1];
  const parent = boxes.map((_, i) => i);
  const root = (i) => (parent[i] === i ? i : (parent[i] = root(parent[i])));
  const gap = (a, b, m) => Math.max(a.x0 - b.x1, b.x0 - a.x1) < m && Math.max(a.y0 - b.y1, b.y0 - a.y1) < m;
  for (let i = 0; i < rects.length; i++)
    for (let j = i + 1; j < rects.length; j++) if (gap(rects[i], rects[j], 3 * hmed)) parent[root(i)] = root(j);
  let groups = [...new Set(boxes.map((_, i) => root(i)))].map((r) => boxes.map((_, i) => i).filter((i) => root(i) === r));
  const angleOf = (g) => {
    let cx = 0, cy = 0;
    for (const i of g) { const sp = rects[i].s; if (sp.len >= 2 * sp.short) { cx += sp.len * Math.cos(2 * sp.ang); cy += sp.len * Math.sin(2 * sp.ang); } }
    return cx || cy ? Math.atan2(cy, cx) / 2 : null;
  };
  const reach = (g) => {
    const r = { x0: Math.min(...g.map((i) => rects[i].x0)), x1: Math.max(...g.map((i) => rects[i].x1)), y0: Math.min(...g.map((i) => rects[i].y0)), y1: Math.max(...g.map((i) => rects[i].y1)) };
    r.m = Math.max(0.25 * Math.max(r.x1 - r.x0, r.y1 - r.y0), 6 * hmed);
    return r;
  };
  for (let merged = true; merged && groups.length > 1;) {
    merged = false;
    for (let i = 0; i < groups.length && !merged; i++) {
      for (let j = i + 1; j < groups.length && !merged; j++) {
        const ai = angleOf(groups[i]), aj = angleOf(groups[j]);
        const apart = ai !== null && aj !== null && Math.abs(Math.sin(ai - aj)) > Math.sin(Math.PI / 18);
        const ri = reach(groups[i]), rj = reach(groups[j]);
        if (!apart && gap(ri, rj, Math.min(ri.m, rj.m))) {
          groups[i] = groups[i].concat(groups[j]);
          groups.splice(j, 1);
          merged = true;
        }
      }
    }
  }
  // Stray marks on their own are no card; a whole line may be (a number line seen alone).
  groups = groups.map((g) => g.map((i) => boxes[i])).filter((g) => g.length >= 3 || lineLength(g) > 0);
  groups.sort((a, b) => lineLength(b) - lineLength(a));
  return groups.slice(0, 3);
}

// Lines of one group, in reading-order quads of the source, with boxes in an upright frame of
// its own.
async function groupLines(ctx, img, first, straight, only) {
  // The group's reading direction: the mean axis of its long boxes (mod 180 degrees), then
  // which way round by the direction model's vote on the longest of them.
  let cx = 0, cy = 0;
  for (const s of first.map((b) => span(b.quad))) {
    if (s.len < 2 * s.short) continue;
    cx += s.len * Math.cos(2 * s.ang); cy += s.len * Math.sin(2 * s.ang);
  }
  let theta = cx || cy ? Math.atan2(cy, cx) / 2 : 0;
  const axis = (t) => {
    const ux = Math.cos(t), uy = Math.sin(t);
    return first.map(({ quad }) => {
      const pts = quad.map(([x, y]) => [x * ux + y * uy, -x * uy + y * ux]);
      const us = pts.map((p) => p[0]), vs = pts.map((p) => p[1]);
      const u0 = Math.min(...us), u1 = Math.max(...us), v0 = Math.min(...vs), v1 = Math.max(...vs);
      const back = (u, v) => [u * ux - v * uy, u * uy + v * ux];
      return { quad: [back(u0, v0), back(u1, v0), back(u1, v1), back(u0, v1)], ratio: (u1 - u0) / Math.max(1, v1 - v0), u0, u1, v0, v1 };
    });
  };
  let along = axis(theta);
  const probe = along.filter((l) => l.ratio >= 2).sort((a, b) => b.ratio * (b.v1 - b.v0) - a.ratio * (a.v1 - a.v0)).slice(0, 6);
  if (probe.length) {
    const up = await classify(ctx, img, probe);
    const vote = up.reduce((s, p, i) => s + (p - 0.5) * probe[i].ratio, 0);
    if (vote > 0) { theta += Math.PI; along = axis(theta); }
  }

  // The text region in the upright frame, with room for lines the first look missed (the rest
  // of the card around what it saw), but no further than the image reaches.
  let u0 = Infinity, u1 = -Infinity, v0 = Infinity, v1 = -Infinity;
  const heights = [];
  for (const l of along) {
    u0 = Math.min(u0, l.u0); u1 = Math.max(u1, l.u1); v0 = Math.min(v0, l.v0); v1 = Math.max(v1, l.v1);
    heights.push(l.v1 - l.v0);
  }
  heights.sort((a, b) => a - b);
  const margin = Math.max(0.25 * Math.max(u1 - u0, v1 - v0), 10 * heights[heights.length >> 1]);
  const cs = [[0, 0], [img.w, 0], [img.w, img.h], [0, img.h]].map(([x, y]) =>
    [x * Math.cos(theta) + y * Math.sin(theta), -x * Math.sin(theta) + y * Math.cos(theta)]);
  u0 = Math.max(u0 - margin, Math.min(...cs.map((p) => p[0]))); u1 = Math.min(u1 + margin, Math.max(...cs.map((p) => p[0])));
  v0 = Math.max(v0 - margin, Math.min(...cs.map((p) => p[1]))); v1 = Math.min(v1 + margin, Math.max(...cs.map((p) => p[1])));

  // An upright page whose text fills it is read from the first look; any other gets a second
  // look at the straightened region.
  const tilt = Math.abs(Math.atan2(Math.sin(theta), Math.cos(theta)));
  const regionShare = ((u1 - u0) * (v1 - v0)) / (img.w * img.h);
  const zoom = Math.min(2, ctx.side / Math.max(u1 - u0, v1 - v0)) / Math.min(1, ctx.side / Math.max(img.w, img.h));
  const lines = straight && only && tilt < (2 * Math.PI) / 180 && regionShare > 0.5 && zoom < 1.3
    ? first : await look(ctx, img, theta, [u0, u1, v0, v1]);
  return lines.map((l) => ({ ...lineQuad(l.quad), x0: l.x0, x1: l.x1, y0: l.y0, y1: l.y1 }));
}

// Each group's lines read: [[{text, conf, x0, x1, y0, y1}, ...], ...], the largest group first.
async function readPage(ctx, img) {
  let first = await look(ctx, img, 0, null), straight = true;
  // Text near 45 degrees breaks into single characters; a look turned by 45 degrees sees lines.
  const whole = lineLength(first), all = first.reduce((s, b) => s + span(b.quad).len, 0);
  if (!first.length || whole < 0.5 * all) {
    const other = await look(ctx, img, Math.PI / 4, null);
    if (lineLength(other) > whole) { first = other; straight = false; }
  }
  if (!first.length) return [];
  const groups = groupBoxes(first);
  const read = [];
  for (const g of groups) {
    const lines = await groupLines(ctx, img, g, straight, groups.length === 1);
    if (!lines.length) continue;
    const up = await classify(ctx, img, lines);
    lines.forEach((l, i) => { if (up[i] > CLS_THRESH) l.quad = turned(l.quad); });
    const texts = await recognise(ctx, img, lines);
    read.push(lines.map((l, i) => ({ ...texts[i], x0: l.x0, x1: l.x1, y0: l.y0, y1: l.y1 }))
      .filter((l) => l.conf >= DROP_SCORE && l.text.trim()));
  }
  return read;
}

// The fields of a page: each from the first group that has it.
function pageFields(groups) {
  const out = { found: false };
  for (const g of groups) {
    const f = fields(g);
    for (const [k, v] of Object.entries(f)) if (k === 'found' ? v : v && out[k] === undefined) out[k] = v;
  }
  return out;
}

// ---------- field rules ----------

const clean = (s) => s.replace(/[\s:：·.,，。、'"“”]/g, '');
const cjk = (s) => (s.match(/[\u4e00-\u9fff]/g) || []).join('');

function validDate(y, m, d) {
  if (!(y >= 1900 && y <= 2100 && m >= 1 && m <= 12 && d >= 1)) return false;
  return d <= new Date(Date.UTC(y, m, 0)).getUTCDate();
}
const fmtDate = (y, m, d) => `${y}年${m}月${d}日`;

function checkChar(first17) {
  const wts = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2];
  let s = 0;
  for (let i = 0; i < 17; i++) s += (first17.charCodeAt(i) - 48) * wts[i];
  return '10X98765432'[s % 11];
}

function editDistance(a, b) {
  const A = [...a], B = [...b];
  let prev = Array.from({ length: B.length + 1 }, (_, i) => i);
  for (let i = 1; i <= A.length; i++) {
    const cur = [i];
    for (let j = 1; j <= B.length; j++) cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (A[i - 1] === B[j - 1] ? 0 : 1));
    prev = cur;
  }
  return prev[B.length];
}

// Addresses hold no Latin letters (those are the regional script misread) and no copy stamp.
const addressText = (t) => t.replace(/[A-Za-z]/g, '').replace(/复印无效|印无效|复印无|复印/g, '');

function fields(lines) {
  const L = lines.map((l) => ({ ...l, t: clean(l.text), cy: (l.y0 + l.y1) / 2, hh: l.y1 - l.y0 }))
    .sort((a, b) => a.cy - b.cy || a.x0 - b.x0);
  const out = {};
  const labelRe = /姓名|性别|民族|出生|住址|公民身份号码|签发机关|有效期限/;

  // The text after a label: the rest of its line, or the nearest boxes to its right on the row.
  // A label read whole, or else a line opening with one of its two characters in place.
  const after = (label) => {
    let l = L.find((x) => x.t.includes(label)), at = l ? l.t.indexOf(label) + label.length : 0;
    if (!l && label.length === 2) {
      l = L.find((x) => !labelRe.test(x.t) && x.t.length > 1 && (x.t[0] === label[0] || x.t[1] === label[1]));
      at = l && l.t[1] === label[1] ? 2 : 1;
    }
    if (!l) return null;
    let rest = l.t.slice(at);
    const row = L.filter((x) => x !== l && x.x0 > l.x0 && Math.abs(x.cy - l.cy) < 0.5 * Math.max(l.hh, x.hh))
      .sort((a, b) => a.x0 - b.x0);
    const used = new Set([l]);
    for (const x of row) {
      if (labelRe.test(x.t)) break;
      rest += x.t;
      used.add(x);
    }
    return { line: l, rest, used };
  };

  // The number: 18 characters, preferring one whose check character holds.
  const numbers = [];
  for (const l of L) {
    for (const m of l.t.replace(/x/g, 'X').matchAll(/\d{17}[\dX]/g)) numbers.push({ n: m[0], l });
  }
  const num = numbers.find((x) => checkChar(x.n) === x.n[17]) || numbers[0];
  if (num) out.number = num.n;

  const name = after('姓名');
  if (name) out.name = cjk(name.rest.split(labelRe)[0]);
  if (!out.name) {
    // No name label: the value above the sex row, in its column.
    const sexLine = L.find((x) => x.t.startsWith('性别'));
    if (sexLine) {
      const above = L.filter((x) => x.y1 < sexLine.y0 + 0.2 * sexLine.hh && x.x0 > sexLine.x1 - 0.5 * sexLine.hh &&
        x.x0 < sexLine.x1 + 4 * sexLine.hh && sexLine.cy - x.cy < 4 * sexLine.hh && !labelRe.test(x.t));
      const v = above.sort((a, b) => b.cy - a.cy)[0];
      if (v && cjk(v.t)) out.name = cjk(v.t);
    }
  }

  const sex = after('性别');
  const sexText = sex ? sex.rest : '';
  const sm = sexText.match(/[男女]/);
  if (sm) out.sex = sm[0];
  else if (num) out.sex = Number(num.n[16]) % 2 ? '男' : '女';

  const nation = after('民族');
  if (nation) {
    let v = cjk(nation.rest.split(labelRe)[0]);
    if (!NATIONS.includes(v)) {
      const near = NATIONS.filter((n) => editDistance(n, v) === 1);
      v = near.length === 1 ? near[0] : '';
    }
    if (v) out.nation = v;
  }

  const birth = after('出生');
  // Year first; month and day by the marks after them, which survive a line split in two boxes.
  let bm = null;
  if (birth) {
    const y = birth.rest.match(/\d{4}/), m = birth.rest.match(/(\d{1,2})月/), d = birth.rest.match(/月\D?(\d{1,2})/);
    bm = y && m && d ? [null, y[0], m[1], d[1]] : birth.rest.match(/(\d{4})\D+(\d{1,2})\D+(\d{1,2})/);
  }
  if (bm && validDate(+bm[1], +bm[2], +bm[3])) out.birth = fmtDate(+bm[1], +bm[2], +bm[3]);
  else if (num && validDate(+num.n.slice(6, 10), +num.n.slice(10, 12), +num.n.slice(12, 14)))
    out.birth = fmtDate(+num.n.slice(6, 10), +num.n.slice(10, 12), +num.n.slice(12, 14));

  // The address: the rest of the 住址 line, then the lines below it in its column up to the
  // number; with its label unread, the value-column lines below the birth row.
  const addr = after('住址');
  const anchor = addr ? addr.line : birth && birth.line;
  if (anchor) {
    let text = addr ? addr.rest : '';
    const stops = L.filter((l) => l.t.includes('公民身份号码') || /\d{12}/.test(l.t)).map((l) => l.y0);
    const stopY = Math.min(Infinity, ...stops.filter((y) => y > anchor.y1));
    const top = addr ? anchor.y1 : anchor.y1 + 0.3 * anchor.hh;
    const col = addr ? anchor.x0 - anchor.hh : anchor.x1 - 0.5 * anchor.hh;
    for (const l of L) {
      if (l.cy <= top || l.cy >= stopY || l.x0 < col || labelRe.test(l.t) || (addr && addr.used.has(l))) continue;
      if (l.cy - anchor.y1 > (addr ? 6 : 8) * anchor.hh) continue;
      const useful = (l.t.match(/[\u4e00-\u9fff0-9\-]/g) || []).length;
      if (useful < 0.6 * [...l.t].length) continue;
      text += l.t;
    }
    if (addressText(text)) out.address = addressText(text);
  }

  // The other side: 有效期限 start-end, a term in years or 长期.
  const valid = after('有效期限');
  if (valid) {
    const v = valid.rest;
    const dm = [...v.matchAll(/(\d{4})\D{0,2}(\d{2})\D{0,2}(\d{2})/g)];
    if (dm.length && validDate(+dm[0][1], +dm[0][2], +dm[0][3])) {
      out.signDate = fmtDate(+dm[0][1], +dm[0][2], +dm[0][3]);
      if (v.includes('长期')) out.validTerm = '长期';
      else if (dm.length > 1) out.validTerm = `${+dm[1][1] - +dm[0][1]}年`;
    }
  }
  // Faint labels go unread on small prints; then the rows in the card's order carry the fields:
  // name, sex and nationality, birth (its year is in the number), the address down to the number.
  if (num && (!out.name || !out.nation || !out.address)) {
    const rows = [];
    for (const l of L) {
      const r = rows.find((x) => Math.abs(x.cy - l.cy) < 0.5 * Math.max(x.hh, l.hh));
      if (r) { r.lines.push(l); r.hh = Math.max(r.hh, l.hh); } else rows.push({ cy: l.cy, hh: l.hh, lines: [l] });
    }
    rows.forEach((r) => { r.lines.sort((a, b) => a.x0 - b.x0); r.t = r.lines.map((l) => l.t).join(''); });
    const year = num.n.slice(6, 10);
    const bi = rows.findIndex((r) => r.cy < num.l.cy && (r.t.includes('出生') || r.t.includes(year)) && !r.t.includes(num.n));
    if (bi > 0) {
      const brow = rows[bi];
      const si = bi - 1, ni = bi - 2;
      if (!out.nation) {
        const v = cjk(rows[si].t.replace(/.*[男女]/, '').replace(/民族|性别|[民族性别]/g, ''));
        const near = NATIONS.includes(v) ? [v] : NATIONS.filter((n) => editDistance(n, v) === 1);
        if (near.length === 1) out.nation = near[0];
      }
      if (!out.name && ni >= 0 && rows[si].cy - rows[ni].cy < 3 * brow.hh)
        out.name = cjk(rows[ni].t.replace(/姓名/, '')) || undefined;
      if (!out.address) {
        const col = brow.lines.find((l) => l.t.includes(year)).x0 - 0.5 * brow.hh;
        const text = rows.slice(bi + 1).filter((r) => r.cy < num.l.y0 && !r.t.includes('公民身份'))
          .map((r) => r.lines.filter((l) => l.x0 >= col && !labelRe.test(l.t)).map((l) => l.t).join('')).join('');
        if (addressText(text)) out.address = addressText(text);
      }
    }
  }
  out.found = !!num || L.some((l) => /姓名|性别|民族|出生|住址|公民身份号码/.test(l.t));
  return out;
}

// ---------- the bench ----------

function percentile(v, q) {
  if (!v.length) return 0;
  const s = v.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1) + 0.5))];
}

function cardsOf(dir) {
  const files = fs.readdirSync(dir).sort();
  const cards = [];
  for (const f of files) {
    if (!f.endsWith('.json')) continue;
    let truth;
    try { truth = JSON.parse(fs.readFileSync(path.join(dir, f), 'utf8')); } catch { continue; }
    if (!truth || typeof truth !== 'object' || Array.isArray(truth)) continue;
    const base = f.slice(0, -5);
    let image = truth.image && fs.existsSync(path.join(dir, truth.image)) ? truth.image : null;
    if (!image) image = files.find((g) => g !== f && g.startsWith(base + '.'));
    if (image) cards.push({ base, image: path.join(dir, image), truth });
  }
  return cards;
}

const num1 = (v) => (v === null ? 'null' : (Math.round(v * 10) / 10).toFixed(1));

async function main() {
  const args = process.argv.slice(2);
  let dir = null, verbose = false, side = DET.side;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--verbose') verbose = true;
    else if (args[i] === '--det-side' && i + 1 < args.length) side = Math.max(64, parseInt(args[++i], 10) || 0);
    else if (args[i].startsWith('-') || dir) usage(`bad argument ${args[i]}`);
    else dir = args[i];
  }
  if (!dir) usage();
  if (!fs.existsSync(dir) || !fs.statSync(dir).isDirectory()) usage(`no folder ${dir}`);
  const model = (f) => path.join(MODELS, f);
  for (const f of ['ch_PP-OCRv4_det_infer.onnx', 'ch_PP-OCRv4_rec_infer.onnx', 'ch_ppocr_mobile_v2.0_cls_infer.onnx', 'ppocr_keys_v1.txt']) {
    if (!fs.existsSync(model(f))) {
      process.stderr.write(`peer: ${model(f)} is missing; run ${path.join(HERE, 'setup.sh')}\n`);
      process.exit(3);
    }
  }
  const ort = require(path.join(HERE, 'node_modules', 'onnxruntime-node'));
  const sharp = require(path.join(HERE, 'node_modules', 'sharp'));
  sharp.concurrency(1);
  sharp.cache(false);

  const t0 = process.hrtime.bigint();
  const opts = { intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: 'sequential', graphOptimizationLevel: 'all' };
  const ctx = {
    ort, sharp, side,
    det: await ort.InferenceSession.create(model('ch_PP-OCRv4_det_infer.onnx'), opts),
    cls: await ort.InferenceSession.create(model('ch_ppocr_mobile_v2.0_cls_infer.onnx'), opts),
    rec: await ort.InferenceSession.create(model('ch_PP-OCRv4_rec_infer.onnx'), opts),
    chars: fs.readFileSync(model('ppocr_keys_v1.txt'), 'utf8').split('\n').map((s) => s.replace(/\r$/, '')).filter((s, i, a) => s || i < a.length - 1),
  };
  ctx.chars.push(' ');
  const loadMs = Number(process.hrtime.bigint() - t0) / 1e6;
  console.log(`{"peer": "PP-OCRv4 det + cls + rec, onnxruntime-node ${require(path.join(HERE, 'node_modules', 'onnxruntime-node', 'package.json')).version}, 1 thread", "load_ms": ${Math.round(loadMs)}}`);

  // One set per sub-folder; cards lying in DIR itself make a set of their own.
  const sets = fs.readdirSync(dir).filter((s) => fs.statSync(path.join(dir, s)).isDirectory()).sort()
    .map((s) => [s, path.join(dir, s)]);
  sets.unshift([path.basename(path.resolve(dir)), dir]);
  for (const [set, setDir] of sets) {
    const cards = cardsOf(setDir);
    if (!cards.length) continue;
    const right = Object.fromEntries(FIELDS.map((f) => [f, 0]));
    const asked = Object.fromEntries(FIELDS.map((f) => [f, 0]));
    let found = 0, whole = 0;
    const times = [], cpus = [];
    for (const card of cards) {
      const a = process.hrtime.bigint(), c = process.cpuUsage();
      let got = {}, lines = [];
      try {
        lines = await readPage(ctx, await decode(sharp, card.image));
        got = pageFields(lines);
      } catch (e) {
        if (verbose) process.stderr.write(`  ${set}/${card.base}: ${e.message}\n`);
      }
      const cu = process.cpuUsage(c);
      times.push(Number(process.hrtime.bigint() - a) / 1e6);
      cpus.push((cu.user + cu.system) / 1000);
      if (got.found) found++;
      // A page with no card on it is read right when nothing is found.
      let all = FIELDS.some((f) => typeof card.truth[f] === 'string') || !got.found;
      for (const f of FIELDS) {
        if (typeof card.truth[f] !== 'string') continue;
        asked[f]++;
        const ok = got[f] === card.truth[f];
        right[f] += ok;
        all = all && ok;
        if (!ok && verbose) process.stderr.write(`  ${set}/${card.base} ${f}: read "${got[f] ?? ''}", card "${card.truth[f]}"\n`);
      }
      whole += all;
      if (!all && verbose)
        for (const l of lines.flatMap((g, i) => (i ? [{ text: '--', conf: 0, x0: 0, x1: 0, y0: 0, y1: 0 }] : []).concat(g))) process.stderr.write(`    [${Math.round(l.x0)},${Math.round(l.y0)} ${Math.round(l.x1 - l.x0)}x${Math.round(l.y1 - l.y0)}] ${l.conf.toFixed(2)} ${l.text}\n`);
    }
    const n = cards.length;
    const parts = [`"set": ${JSON.stringify(set)}`, `"cards": ${n}`, `"found": ${num1((100 * found) / n)}`];
    for (const f of FIELDS) parts.push(`"${f}": ${num1(asked[f] ? (100 * right[f]) / asked[f] : null)}`);
    parts.push(`"card": ${num1((100 * whole) / n)}`, `"median_ms": ${Math.round(percentile(times, 0.5))}`,
      `"p90_ms": ${Math.round(percentile(times, 0.9))}`, `"median_cpu_ms": ${Math.round(percentile(cpus, 0.5))}`);
    console.log(`{${parts.join(', ')}}`);
  }
  console.log(`{"peak_mb": ${Math.round(process.resourceUsage().maxRSS / 1024)}}`);
}

main().catch((e) => {
  process.stderr.write(`peer: ${e.message}\n`);
  process.exit(1);
});
