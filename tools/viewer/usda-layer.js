// Reads the text of a USD layer (.usda) into prims, their references and their attributes with
// default values and time samples. The page feeds it the text that TinyUSDZ writes of a layer it
// has parsed: TinyUSDZ's JavaScript interface gives no time samples, its text of the layer does.
// It covers what baked captures hold (prims, metadata, references, typed attributes with
// samples, variant selections) and skips the rest of the grammar; it throws an Error naming the
// line where the text stops making sense.

const PUNCTUATION = new Set(["(", ")", "[", "]", "{", "}", "=", ",", ":", ";"]);
const LIST_OPS = new Set(["prepend", "append", "add", "delete", "reorder"]);
const SPECIFIERS = new Set(["def", "over", "class"]);
const NUMBER = /[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/y;
const WORD = /[A-Za-z_][\w:.]*|-inf\b/y;

// --- tokens ---------------------------------------------------------------------------------

class Tokens {
    constructor(text) {
        this.text = text;
        this.at = 0;
        this.line = 1;
        this.peeked = null;
    }

    fail(what) {
        throw new Error(`line ${this.peeked ? this.peeked.line : this.line}: ${what}`);
    }

    peek() {
        if (this.peeked === null) {
            this.peeked = this.read();
        }
        return this.peeked;
    }

    next() {
        const token = this.peek();
        this.peeked = null;
        return token;
    }

    expect(value) {
        const token = this.next();
        if (token.value !== value || (token.kind !== "punct" && token.kind !== "word")) {
            this.fail(`expected '${value}', found ${describe(token)}`);
        }
        return token;
    }

    accept(value) {
        const token = this.peek();
        if ((token.kind === "punct" || token.kind === "word") && token.value === value) {
            this.peeked = null;
            return true;
        }
        return false;
    }

    read() {
        const text = this.text;
        for (;;) {
            if (this.at >= text.length) {
                return { kind: "end", value: "", line: this.line };
            }
            const c = text[this.at];
            if (c === "\n") {
                this.line++;
                this.at++;
            } else if (c === " " || c === "\t" || c === "\r") {
                this.at++;
            } else if (c === "#") {
                const end = text.indexOf("\n", this.at);
                this.at = end < 0 ? text.length : end;
            } else {
                break;
            }
        }
        const line = this.line;
        const c = text[this.at];
        if (PUNCTUATION.has(c)) {
            this.at++;
            return { kind: "punct", value: c, line };
        }
        if (c === '"' || c === "'") {
            return { kind: "string", value: this.quoted(c), line };
        }
        if (c === "@") {
            return { kind: "asset", value: this.asset(), line };
        }
        if (c === "<") {
            const end = text.indexOf(">", this.at);
            if (end < 0) this.fail("a path that never closes");
            const value = text.slice(this.at + 1, end);
            this.at = end + 1;
            return { kind: "path", value, line };
        }
        NUMBER.lastIndex = this.at;
        const n = NUMBER.exec(text);
        if (n) {
            this.at = NUMBER.lastIndex;
            return { kind: "number", value: Number(n[0]), line };
        }
        WORD.lastIndex = this.at;
        const w = WORD.exec(text);
        if (w) {
            this.at = WORD.lastIndex;
            return { kind: "word", value: w[0], line };
        }
        this.fail(`unexpected character '${c}'`);
    }

    quoted(quote) {
        const text = this.text;
        const triple = text.startsWith(quote.repeat(3), this.at);
        const close = triple ? quote.repeat(3) : quote;
        let at = this.at + close.length;
        let out = "";
        for (;;) {
            if (at >= text.length) this.fail("a string that never closes");
            if (text.startsWith(close, at)) break;
            let c = text[at];
            if (c === "\n") {
                if (!triple) this.fail("a string that runs past its line");
                this.line++;
            }
            if (c === "\\" && at + 1 < text.length) {
                at++;
                c = { n: "\n", t: "\t", r: "\r" }[text[at]] ?? text[at];
            }
            out += c;
            at++;
        }
        this.at = at + close.length;
        return out;
    }

    asset() {
        const text = this.text;
        if (text.startsWith("@@@", this.at)) {
            const start = this.at + 3;
            const end = text.indexOf("@@@", start);
            if (end < 0) this.fail("an asset path that never closes");
            this.at = end + 3;
            return text.slice(start, end);
        }
        const end = text.indexOf("@", this.at + 1);
        if (end < 0) this.fail("an asset path that never closes");
        const value = text.slice(this.at + 1, end);
        this.at = end + 1;
        return value;
    }
}

function describe(token) {
    return token.kind === "end" ? "the end of the text" : `'${token.value}'`;
}

// --- values ---------------------------------------------------------------------------------

// A value: number, string, word (token, true, None...), tuple or list (arrays), dictionary
// (time samples, variant selections), or a reference (asset and/or prim path).
function readValue(tokens) {
    const token = tokens.next();
    switch (token.kind) {
        case "number":
        case "string":
            return token.value;
        case "word":
            if (token.value === "inf") return Infinity;
            if (token.value === "-inf") return -Infinity;
            if (token.value === "nan") return NaN;
            return token.value;
        case "asset": {
            const next = tokens.peek();
            if (next.kind === "path") {
                tokens.next();
                return { asset: token.value, path: next.value };
            }
            return { asset: token.value, path: "" };
        }
        case "path":
            return { asset: "", path: token.value };
        case "punct":
            if (token.value === "(") return readSequence(tokens, ")");
            if (token.value === "[") return readSequence(tokens, "]");
            if (token.value === "{") return readDictionary(tokens);
            break;
        default:
            break;
    }
    tokens.fail(`expected a value, found ${describe(token)}`);
}

function readSequence(tokens, close) {
    const items = [];
    while (!tokens.accept(close)) {
        items.push(readValue(tokens));
        if (!tokens.accept(",") && tokens.peek().value !== close) {
            tokens.fail(`expected ',' or '${close}', found ${describe(tokens.peek())}`);
        }
    }
    return items;
}

// Entries "key: value" (time samples: the key is a number) or "[type] key = value".
function readDictionary(tokens) {
    const entries = [];
    while (!tokens.accept("}")) {
        const words = [];
        while (!tokens.accept(":") && !tokens.accept("=")) {
            const token = tokens.next();
            if (token.kind === "end" || token.kind === "punct") {
                tokens.fail(`expected a dictionary key, found ${describe(token)}`);
            }
            words.push(token.value);
        }
        if (words.length === 0) tokens.fail("a dictionary entry without a key");
        entries.push([words[words.length - 1], readValue(tokens)]);
        tokens.accept(",");
        tokens.accept(";");
    }
    return entries;
}

// --- layer, prims, properties ---------------------------------------------------------------

// "( key = value ... )" after the layer's header or a prim's name: listop keywords are dropped.
function readMetadata(tokens) {
    const metadata = {};
    tokens.expect("(");
    while (!tokens.accept(")")) {
        const token = tokens.next();
        if (token.kind === "string") {
            metadata.doc = token.value;  // a bare string is the documentation
            continue;
        }
        if (token.kind !== "word") {
            tokens.fail(`expected a metadata name, found ${describe(token)}`);
        }
        let key = token.value;
        if (LIST_OPS.has(key) && tokens.peek().kind === "word") {
            key = tokens.next().value;
        }
        tokens.expect("=");
        metadata[key] = readValue(tokens);
        tokens.accept(";");
    }
    return metadata;
}

function readPrim(tokens, specifier, parentPath) {
    let typeName = "";
    let token = tokens.next();
    if (token.kind === "word") {
        typeName = token.value;
        token = tokens.next();
    }
    if (token.kind !== "string") tokens.fail(`expected a prim name, found ${describe(token)}`);
    const path = `${parentPath === "/" ? "" : parentPath}/${token.value}`;
    const prim = { path, name: token.value, specifier, typeName, metadata: {}, attributes: {},
                   children: [] };
    if (tokens.peek().value === "(") {
        prim.metadata = readMetadata(tokens);
    }
    tokens.expect("{");
    while (!tokens.accept("}")) {
        const first = tokens.peek();
        if (first.kind === "end") tokens.fail(`${path} never closes`);
        if (first.kind === "word" && SPECIFIERS.has(first.value)) {
            tokens.next();
            prim.children.push(readPrim(tokens, first.value, path));
        } else if (first.kind === "word" && first.value === "variantSet") {
            skipVariantSet(tokens);
        } else {
            readProperty(tokens, prim);
        }
    }
    return prim;
}

// Variant bodies are not part of a baked layer's drawing: read past them, braces balanced.
function skipVariantSet(tokens) {
    tokens.next();
    const name = tokens.next();
    if (name.kind !== "string") tokens.fail(`expected a variant set name, found ${describe(name)}`);
    tokens.expect("=");
    tokens.expect("{");
    for (let depth = 1; depth > 0;) {
        const token = tokens.next();
        if (token.kind === "end") tokens.fail(`variant set "${name.value}" never closes`);
        if (token.kind === "punct" && token.value === "{") depth++;
        if (token.kind === "punct" && token.value === "}") depth--;
    }
}

// "[custom] [uniform|varying] type[[]] name[.timeSamples|.connect] [= value] [( metadata )]", or
// "rel name [= targets]".
function readProperty(tokens, prim) {
    const words = [];
    for (;;) {
        const token = tokens.peek();
        if (token.kind === "word") {
            words.push(tokens.next().value);
        } else if (token.value === "[" && words.length > 0) {
            tokens.next();
            tokens.expect("]");
            words[words.length - 1] += "[]";
        } else {
            break;
        }
    }
    const qualifiers = words.filter((w) => w === "custom" || w === "uniform" || w === "varying");
    const rest = words.filter((w) => !qualifiers.includes(w));
    if (rest.length !== 2) {
        tokens.fail(`expected a property of ${prim.path}, found ${describe(tokens.peek())}`);
    }
    const [typeName, fullName] = rest;
    let value;
    if (tokens.accept("=")) {
        value = readValue(tokens);
    }
    if (tokens.peek().value === "(") {
        readMetadata(tokens);
    }
    tokens.accept(";");
    if (typeName === "rel") return;
    const [name, field] = splitField(fullName);
    const attribute = (prim.attributes[name] ??= { typeName, samples: null, value: undefined });
    if (field === "timeSamples") {
        if (!Array.isArray(value)) {
            tokens.fail(`${prim.path}.${name}: time samples that are not a dictionary`);
        }
        attribute.samples = value
            .map(([time, sample]) => [Number(time), sample])
            .sort((a, b) => a[0] - b[0]);
    } else if (field === "") {
        attribute.value = value;
    }
}

function splitField(fullName) {
    for (const field of ["timeSamples", "connect", "spline"]) {
        if (fullName.endsWith(`.${field}`)) {
            return [fullName.slice(0, -field.length - 1), field];
        }
    }
    return [fullName, ""];
}

/**
 * Reads a layer's text: { metadata, prims (top-level, each with children), byPath (Map) }.
 * Throws an Error "line N: ..." where the text leaves the grammar it knows.
 */
export function readUsdaLayer(text) {
    const tokens = new Tokens(text);
    const layer = { metadata: {}, prims: [], byPath: new Map() };
    if (tokens.peek().value === "(") {
        layer.metadata = readMetadata(tokens);
    }
    for (;;) {
        const token = tokens.next();
        if (token.kind === "end") break;
        if (token.kind !== "word" || !SPECIFIERS.has(token.value)) {
            tokens.fail(`expected 'def', 'over' or 'class', found ${describe(token)}`);
        }
        layer.prims.push(readPrim(tokens, token.value, "/"));
    }
    const index = (prim, parent) => {
        prim.parent = parent;
        layer.byPath.set(prim.path, prim);
        prim.children.forEach((child) => index(child, prim));
    };
    layer.prims.forEach((prim) => index(prim, null));
    return layer;
}
