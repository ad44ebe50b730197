// Reads a baked .usda layer with TinyUSDZ (the npm WebAssembly build) and prints, as JSON, what
// the bake tests compare: the layer's time metadata, every attribute's time samples, and each
// prim's specifier and type once its references are composed (what a viewer would draw).
//   node read_with_tinyusdz.mjs TINYUSDZ_DIR FILE.usda
// TinyUSDZ parses the file; its own text of the layer (layerToString) is what is read back here,
// so every value printed went through its parser. Exit 1 when it cannot load the file.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [moduleDir, file] = process.argv.slice(2);
if (!moduleDir || !file) {
    console.error("usage: node read_with_tinyusdz.mjs TINYUSDZ_DIR FILE.usda");
    process.exit(2);
}

// The build is made for web pages: it must not take Node for Node.
process.type = "renderer";
globalThis.window = globalThis;
const { default: createModule } = await import(pathToFileURL(path.join(moduleDir, "tinyusdz.js")).href);
const native = await createModule({ wasmBinary: fs.readFileSync(path.join(moduleDir, "tinyusdz.wasm")) });

const loader = new native.TinyUSDZLoaderNative();
const bytes = new Uint8Array(fs.readFileSync(file));
if (!loader.loadAsLayerFromBinary(bytes, path.basename(file))) {
    console.error(`tinyusdz cannot load ${file}: ${loader.error()}`);
    process.exit(1);
}
// Within the layer (the built-in shapes): the referenced prim's type is what the element is.
if (!loader.composeReferences()) {
    console.error(`tinyusdz cannot compose the references of ${file}: ${loader.error()}`);
    process.exit(1);
}
const text = loader.layerToString();

// The layer text, read back: metadata numbers, prims by path, attributes with their samples.
const result = { metadata: {}, prims: {} };
for (const key of ["startTimeCode", "endTimeCode", "timeCodesPerSecond"]) {
    const match = text.match(new RegExp(`\\b${key}\\s*=\\s*([-0-9.eE+]+)`));
    if (match) result.metadata[key] = Number(match[1]);
}
const stack = [];
let pendingName = null;
let pendingKind = null;
let samples = null; // [attribute name, {time: value text}]
for (const rawLine of text.split("\n")) {
    const line = rawLine.trim();
    if (samples) {
        if (line.startsWith("}")) {
            result.prims[stack.join("/") ? "/" + stack.join("/") : "/"].attributes[samples[0]] = samples[1];
            samples = null;
            continue;
        }
        const sample = line.match(/^([-0-9.eE+]+)\s*:\s*(.*?),?$/);
        if (sample) samples[1][Number(sample[1])] = sample[2];
        continue;
    }
    const prim = line.match(/^(def|over|class)\s+(?:(\w+)\s+)?"([^"]+)"/);
    if (prim) {
        pendingName = prim[3];
        pendingKind = { specifier: prim[1], type: prim[2] ?? "" };
        if (line.endsWith("{")) { stack.push(pendingName); pendingName = null; touch(); }
        continue;
    }
    if (line === "{" && pendingName !== null) {
        stack.push(pendingName);
        pendingName = null;
        touch();
        continue;
    }
    if (line.startsWith("}") && stack.length && pendingName === null) {
        stack.pop();
        continue;
    }
    const variant = line.match(/^string\s+(\S+)\s*=\s*"(.*)"$/);
    if (variant && pendingName !== null) {
        (result.variants ??= {})[`/${[...stack, pendingName].join("/")}`] ??= {};
        result.variants[`/${[...stack, pendingName].join("/")}`][variant[1]] = variant[2];
        continue;
    }
    const series = line.match(/^(?:custom\s+)?(?:uniform\s+)?[\w\[\]]+\s+([\w:]+)\.timeSamples\s*=\s*\{$/);
    if (series) {
        samples = [series[1], {}];
    }
}
process.stdout.write(JSON.stringify(result) + "\n");

function touch() {
    const key = "/" + stack.join("/");
    result.prims[key] ??= { attributes: {}, ...pendingKind };
}
