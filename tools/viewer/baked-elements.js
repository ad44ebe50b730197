// Finds what a baked layer draws and samples it at a time code, as a USD viewer would: each
// element's world matrix (its transform ops over its ancestors', unless "!resetXformStack!"),
// its visibility (held; "invisible" on it or an ancestor hides it) and its shape. Works on the
// prims that usda-layer.js reads; matrices are arrays of 16 numbers, row after row, as USD
// writes them (row vectors: the translation is in the last row).

const GPRIMS = new Set(["Cube", "Sphere", "Cylinder", "Cone", "Capsule", "Mesh", "Points",
                        "BasisCurves", "NurbsPatch", "Plane"]);
const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

// --- time samples ---------------------------------------------------------------------------

function flatMatrix(value) {
    const flat = Array.isArray(value) ? value.flat() : [];
    return flat.length === 16 && flat.every((n) => typeof n === "number") ? flat : null;
}

function vector3(value) {
    return Array.isArray(value) && value.length === 3 && value.every((n) => typeof n === "number")
        ? value : null;
}

// The sample that holds at `time`: the last one at or before it, the first one before them all.
function heldSample(samples, time) {
    let low = 0;
    let high = samples.length - 1;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (samples[middle][0] <= time) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// The attribute's value at `time`: numbers and arrays of numbers are interpolated linearly
// between samples (USD's default), anything else holds. undefined when it has no value.
export function valueAt(attribute, time) {
    if (!attribute) return undefined;
    const samples = attribute.samples;
    if (!samples || samples.length === 0) return attribute.value;
    const i = heldSample(samples, time);
    const [t0, v0] = samples[i];
    if (time <= t0 || i + 1 >= samples.length) return v0;
    const [t1, v1] = samples[i + 1];
    const share = (time - t0) / (t1 - t0);
    return lerp(v0, v1, share);
}

function lerp(a, b, share) {
    if (typeof a === "number" && typeof b === "number") return a + (b - a) * share;
    if (Array.isArray(a) && Array.isArray(b) && a.length === b.length) {
        return a.map((item, i) => lerp(item, b[i], share));
    }
    return a;
}

// --- transforms -----------------------------------------------------------------------------

// Row-vector product: a point goes through `a`, then `b`.
function multiply(a, b) {
    const out = new Array(16).fill(0);
    for (let r = 0; r < 4; r++) {
        for (let c = 0; c < 4; c++) {
            for (let k = 0; k < 4; k++) out[r * 4 + c] += a[r * 4 + k] * b[k * 4 + c];
        }
    }
    return out;
}

function translation(v) {
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, v[0], v[1], v[2], 1];
}

function scaling(v) {
    return [v[0], 0, 0, 0, 0, v[1], 0, 0, 0, 0, v[2], 0, 0, 0, 0, 1];
}

function rotation(axis, degrees) {
    const r = (degrees * Math.PI) / 180;
    const c = Math.cos(r);
    const s = Math.sin(r);
    if (axis === "X") return [1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1];
    if (axis === "Y") return [c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1];
    return [c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
}

// One xform op's matrix at `time`, or null when the op is not one this viewer applies.
function opMatrix(prim, op, time) {
    const value = valueAt(prim.attributes[op], time);
    const kind = op.split(":")[1] ?? "";
    if (kind === "transform") return flatMatrix(value);
    if (kind === "translate") return vector3(value) && translation(value);
    if (kind === "scale") return vector3(value) && scaling(value);
    if (/^rotate[XYZ]$/.test(kind) && typeof value === "number") return rotation(kind[6], value);
    if (kind === "rotateXYZ" && vector3(value)) {
        return ["X", "Y", "Z"].map((axis, i) => rotation(axis, value[i])).reduce(multiply);
    }
    return null;
}

// { matrix, resets } of the prim's own ops at `time`; ops the viewer does not apply are listed
// in `skipped` so the page can say so.
function localTransform(prim, time, skipped) {
    const order = prim.attributes["xformOpOrder"]?.value;
    let matrix = IDENTITY;
    let resets = false;
    if (!Array.isArray(order)) return { matrix, resets };
    for (const op of order) {
        if (op === "!resetXformStack!") {
            resets = true;
            matrix = IDENTITY;
            continue;
        }
        const m = opMatrix(prim, op, time);
        if (m) {
            matrix = multiply(m, matrix);  // later ops apply to the point first
        } else {
            skipped.add(`${prim.path}.${op}`);
        }
    }
    return { matrix, resets };
}

export function worldMatrix(prim, time, skipped = new Set()) {
    const { matrix, resets } = localTransform(prim, time, skipped);
    if (resets || !prim.parent) return matrix;
    return multiply(matrix, worldMatrix(prim.parent, time, skipped));
}

function resetsTransformStack(prim) {
    const order = prim.attributes["xformOpOrder"]?.value;
    return Array.isArray(order) && order[0] === "!resetXformStack!";
}

// --- shapes ---------------------------------------------------------------------------------

function shapeOfPrim(prim) {
    if (prim.typeName === "Cube") {
        const size = valueAt(prim.attributes.size, 0);
        return { kind: "box", size: typeof size === "number" ? size : 2, prim };
    }
    if (prim.typeName === "Sphere") {
        const radius = valueAt(prim.attributes.radius, 0);
        return { kind: "sphere", radius: typeof radius === "number" ? radius : 1, prim };
    }
    return { kind: "box", size: 2, prim, note: `a ${prim.typeName}, drawn as a box` };
}

// The drawable prim of a prim: itself if it is one, else its first drawable descendant.
function firstGprim(prim) {
    if (GPRIMS.has(prim.typeName)) return prim;
    for (const child of prim.children) {
        const found = firstGprim(child);
        if (found) return found;
    }
    return null;
}

// What an element's references make it look like: a shape prim of this layer (the built-in
// /cube and /circle, or a prim with the shape as a child), or a box for anything this viewer
// cannot draw (another file, a prim without a shape).
function shapeOfReferences(layer, references) {
    const list = Array.isArray(references) ? references : [references];
    for (const reference of list) {
        if (!reference || typeof reference !== "object") continue;
        if (reference.asset) {
            return { kind: "box", size: 2, note: `asset ${reference.asset}, drawn as a box` };
        }
        const target = layer.byPath.get(reference.path);
        const gprim = target && firstGprim(target);
        if (gprim) return shapeOfPrim(gprim);
        return { kind: "box", size: 2, note: `${reference.path} has no shape, drawn as a box` };
    }
    return null;
}

// A prim's own look: the shape it is, or what its references make it look like.
function ownShape(layer, prim) {
    const references = prim.metadata.references;
    if (references !== undefined) return shapeOfReferences(layer, references);
    return GPRIMS.has(prim.typeName) ? shapeOfPrim(prim) : null;
}

/**
 * The layer's elements: [{ path, name, prim, shape, child }], where `prim` carries the element's
 * transform and visibility, and `child`, when set, is the child prim that holds its shape (with
 * transform ops and visibility of its own). An element is a defined prim that references a shape
 * or asset, a shape prim itself, or a prim whose transform starts with "!resetXformStack!" (world
 * matrices, as the bake writes elements) with its shape as a child or no shape at all (drawn as
 * a box); what sits below an element is part of it. Class prims (the
 * built-in shapes) and overs are never drawn themselves.
 */
export function findElements(layer) {
    const elements = [];
    const visit = (prim) => {
        if (prim.specifier !== "def") return;
        let shape = ownShape(layer, prim);
        let child = null;
        if (!shape && resetsTransformStack(prim)) {
            // World matrices of its own mark an element: its shape may be a child (one that is
            // not an element itself), and an element that tells nothing of its look (a static
            // one of the model, say) is still drawn, as a box.
            for (const c of prim.children) {
                const part = c.specifier === "def" && !resetsTransformStack(c);
                const found = part ? ownShape(layer, c) : null;
                if (found) {
                    [shape, child] = [found, c];
                    break;
                }
            }
            shape ??= { kind: "box", size: 2, note: "no shape, drawn as a box" };
        }
        if (shape) {
            elements.push({ path: prim.path, name: prim.name, prim, shape, child });
            return;
        }
        prim.children.forEach(visit);
    };
    layer.prims.forEach(visit);
    return elements;
}

function invisibleAt(prim, time) {
    for (let p = prim; p; p = p.parent) {
        if (valueAt(p.attributes.visibility, time) === "invisible") return true;
    }
    return false;
}

/**
 * An element at a time code: { visible, matrix } with the shape's world matrix (row-vector
 * layout, 16 numbers).
 */
export function sampleElement(element, time, skipped = new Set()) {
    const world = worldMatrix(element.prim, time, skipped);
    let matrix = world;
    let visible = !invisibleAt(element.prim, time);
    if (element.child) {
        const own = localTransform(element.child, time, skipped);
        matrix = own.resets ? own.matrix : multiply(own.matrix, world);
        visible = visible && valueAt(element.child.attributes.visibility, time) !== "invisible";
    }
    return { visible, matrix };
}

/**
 * Every time code at which some element has a sample: the file's frames, for bounds.
 */
export function sampleTimes(elements) {
    const times = new Set();
    for (const element of elements) {
        for (let p = element.prim; p; p = p.parent) {
            for (const attribute of Object.values(p.attributes)) {
                (attribute.samples ?? []).forEach(([t]) => times.add(t));
            }
        }
    }
    return [...times].sort((a, b) => a - b);
}
