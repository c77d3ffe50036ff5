#!/usr/bin/env python3
"""Writes the model files of the built-in library (src/lua/lib/models/).

The models are made here rather than drawn in a tool so that every byte of them is ours and
can be made again: run `python3 scripts/make_library_models.py` from the repository root and
commit the result. The output is deterministic.

models/crate.glb: a 1 m crate, a root node "crate" holding the node "body" with one mesh of
24 vertices (position, normal, one UV set) and 36 indices, and one material "crate_wood" whose
base colour texture is an embedded 8x8 PNG of planks.
"""

import json
import struct
import sys
import zlib
from pathlib import Path


def png_rgba(width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height)
    )

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(rows, 9))
        + chunk(b"IEND", b"")
    )


def plank(x, y):
    # Two tones of wood in horizontal planks, with a dark seam every fourth row.
    if y % 4 == 3:
        return (72, 44, 22, 255)
    return (156, 102, 58, 255) if (x + (y // 4) * 3) % 8 < 5 else (132, 86, 48, 255)


def cube(half):
    # One quad per face: (normal, tangent u, tangent v); corners in counter-clockwise order.
    faces = [
        ((1, 0, 0), (0, 0, -1), (0, 1, 0)),
        ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
        ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
        ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
        ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
    ]
    positions, normals, uvs, indices = [], [], [], []
    for n, u, v in faces:
        base = len(positions)
        for su, sv, tu, tv in ((-1, -1, 0, 1), (1, -1, 1, 1), (1, 1, 1, 0), (-1, 1, 0, 0)):
            positions.append(
                tuple(half * (n[i] + su * u[i] + sv * v[i]) for i in range(3))
            )
            normals.append(n)
            uvs.append((tu, tv))
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return positions, normals, uvs, indices


def pad(data, filler=b"\x00"):
    return data + filler * (-len(data) % 4)


def crate_glb():
    positions, normals, uvs, indices = cube(0.5)
    blobs = [
        b"".join(struct.pack("<3f", *p) for p in positions),
        b"".join(struct.pack("<3f", *n) for n in normals),
        b"".join(struct.pack("<2f", *t) for t in uvs),
        b"".join(struct.pack("<H", i) for i in indices),
        png_rgba(8, 8, plank),
    ]
    views, binary = [], b""
    for i, blob in enumerate(blobs):
        view = {"buffer": 0, "byteOffset": len(binary), "byteLength": len(blob)}
        if i < 3:
            view["target"] = 34962
        elif i == 3:
            view["target"] = 34963
        views.append(view)
        binary += pad(blob)
    accessors = [
        {
            "bufferView": 0,
            "componentType": 5126,
            "count": len(positions),
            "type": "VEC3",
            "min": [-0.5, -0.5, -0.5],
            "max": [0.5, 0.5, 0.5],
        },
        {"bufferView": 1, "componentType": 5126, "count": len(normals), "type": "VEC3"},
        {"bufferView": 2, "componentType": 5126, "count": len(uvs), "type": "VEC2"},
        {"bufferView": 3, "componentType": 5123, "count": len(indices), "type": "SCALAR"},
    ]
    document = {
        "asset": {"version": "2.0", "generator": "vorn make_library_models.py"},
        "scene": 0,
        "scenes": [{"name": "crate", "nodes": [0]}],
        "nodes": [
            {"name": "crate", "children": [1]},
            {"name": "body", "mesh": 0, "translation": [0.0, 0.5, 0.0]},
        ],
        "meshes": [
            {
                "name": "crate_body",
                "primitives": [
                    {
                        "attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2},
                        "indices": 3,
                        "material": 0,
                    }
                ],
            }
        ],
        "materials": [
            {
                "name": "crate_wood",
                "pbrMetallicRoughness": {
                    "baseColorTexture": {"index": 0},
                    "metallicFactor": 0.0,
                    "roughnessFactor": 0.8,
                },
            }
        ],
        "textures": [{"source": 0, "sampler": 0}],
        "samplers": [{"magFilter": 9728, "minFilter": 9728}],
        "images": [{"name": "planks", "bufferView": 4, "mimeType": "image/png"}],
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(binary)}],
    }
    text = pad(json.dumps(document, separators=(",", ":")).encode(), b" ")
    chunks = struct.pack("<I4s", len(text), b"JSON") + text
    chunks += struct.pack("<I4s", len(binary), b"BIN\x00") + binary
    return struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path("src/lua/lib")
    target = root / "models" / "crate.glb"
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(crate_glb())
    print(f"wrote {target}")


if __name__ == "__main__":
    main()
