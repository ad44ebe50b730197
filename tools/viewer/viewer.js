// The viewer page: reads the baked layer named by ?file= with TinyUSDZ (WebAssembly), draws its
// elements with three.js at the time code ?t= (default: the start), and plays it with the slider
// and the play button. Any failure ends as a message on the page, never a blank page. With
// ?report=1 it posts what it drew (time, counts, each element's place on the page) to /report,
// which quorvel-view's screenshot mode reads.
import * as THREE from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";

import { findElements, sampleElement, sampleTimes } from "./baked-elements.js";
import { readUsdaLayer } from "./usda-layer.js";

const TINYUSDZ = "/deps/tinyusdz/tinyusdz.js";
const params = new URLSearchParams(location.search);
const page = {
    file: document.getElementById("file"),
    time: document.getElementById("time"),
    shown: document.getElementById("shown"),
    play: document.getElementById("play"),
    slider: document.getElementById("slider"),
    error: document.getElementById("error"),
    tooltip: document.getElementById("tooltip"),
    scene: document.getElementById("scene"),
};

// The last report is the one that counts: a resize draws, and reports, again.
let reports = 0;

function report(what) {
    what.sequence = ++reports;
    window.quorvelView = what;
    document.body.dataset.state = what.state;
    if (params.get("report") === "1") {
        fetch("/report", { method: "POST", body: JSON.stringify(what) }).catch(() => {});
    }
}

function fail(message) {
    page.error.textContent = message;
    page.error.style.display = "block";
    page.shown.textContent = "nothing shown";
    report({ state: "error", error: message });
}

window.addEventListener("error", (event) => fail(`The viewer failed: ${event.message}`));
window.addEventListener("unhandledrejection", (event) =>
    fail(`The viewer failed: ${event.reason?.message ?? event.reason}`));

function formatTime(t) {
    return String(Number(t.toFixed(3)));
}

// --- reading --------------------------------------------------------------------------------

async function fetchLayer(file) {
    let response;
    try {
        response = await fetch(new URL(file, location.href));
    } catch (e) {
        throw new Error(`Cannot fetch ${file}: ${e.message}`);
    }
    if (!response.ok) {
        const said = (await response.text().catch(() => "")).trim().slice(0, 500);
        throw new Error(`Cannot fetch ${file}: ${response.status} ${response.statusText}` +
                        (said ? ` (${said})` : ""));
    }
    return new Uint8Array(await response.arrayBuffer());
}

// TinyUSDZ parses the layer and writes it back as text, which holds the time samples its
// JavaScript interface does not give.
async function readWithTinyUsdz(file, bytes) {
    const { default: createModule } = await import(TINYUSDZ);
    const native = await createModule();
    const loader = new native.TinyUSDZLoaderNative();
    const name = decodeURIComponent(file.split("/").pop() || "layer.usda");
    if (!loader.loadAsLayerFromBinary(bytes, name)) {
        const why = (loader.error() || "no reason given").trim();
        throw new Error(`TinyUSDZ cannot read ${name}: ${why}`);
    }
    const text = loader.layerToString();
    try {
        return readUsdaLayer(text);
    } catch (e) {
        throw new Error(`Cannot read the layer TinyUSDZ made of ${name}: ${e.message}`);
    }
}

// --- drawing --------------------------------------------------------------------------------

function hue(text) {
    let hash = 2166136261;
    for (const c of text) hash = Math.imul(hash ^ c.charCodeAt(0), 16777619) >>> 0;
    return (hash % 360) / 360;
}

// Elements of one population (one parent) share a colour.
function materialFor(element, materials) {
    const group = element.path.slice(0, element.path.lastIndexOf("/")) || "/";
    if (!materials.has(group)) {
        const color = new THREE.Color().setHSL(hue(group), 0.6, 0.55);
        materials.set(group, new THREE.MeshLambertMaterial({ color }));
    }
    return materials.get(group);
}

function geometryFor(shape, geometries) {
    const key = shape.kind === "sphere" ? `s${shape.radius}` : `b${shape.size}`;
    if (!geometries.has(key)) {
        geometries.set(key, shape.kind === "sphere"
            ? new THREE.SphereGeometry(shape.radius, 32, 16)
            : new THREE.BoxGeometry(shape.size, shape.size, shape.size));
    }
    return geometries.get(key);
}

class BakedScene {
    constructor(layer, elements) {
        this.layer = layer;
        this.elements = elements;
        this.skipped = new Set();
        this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
        this.renderer.setPixelRatio(window.devicePixelRatio);
        page.scene.appendChild(this.renderer.domElement);
        this.scene = new THREE.Scene();
        this.scene.background = new THREE.Color(0x2b3038);
        this.scene.add(new THREE.HemisphereLight(0xffffff, 0x444444, 2.0));
        const sun = new THREE.DirectionalLight(0xffffff, 1.5);
        sun.position.set(3, 10, 6);
        this.scene.add(sun);
        // USD layers are Y-up unless they say otherwise.
        this.root = new THREE.Group();
        if (layer.metadata.upAxis === "Z") this.root.rotation.x = -Math.PI / 2;
        this.scene.add(this.root);
        const materials = new Map();
        const geometries = new Map();
        this.meshes = elements.map((element) => {
            const mesh = new THREE.Mesh(geometryFor(element.shape, geometries),
                                        materialFor(element, materials));
            mesh.matrixAutoUpdate = false;
            mesh.userData.element = element;
            this.root.add(mesh);
            return mesh;
        });
        this.root.updateMatrixWorld(true);
        this.camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1e6);
        this.frame();
        this.controls = new OrbitControls(this.camera, this.renderer.domElement);
        this.controls.target.copy(this.center);
        this.controls.update();
        this.controls.addEventListener("change", () => this.render());
    }

    // One camera for the whole file, framing every place an element goes, so that pictures at
    // different time codes differ only by what moved.
    frame() {
        const start = this.layer.start;
        const end = this.layer.end;
        const times = sampleTimes(this.elements);
        const steps = 64;
        for (let i = 0; i <= steps; i++) times.push(start + ((end - start) * i) / steps);
        const box = new THREE.Box3();
        const point = new THREE.Vector3();
        const m = new THREE.Matrix4();
        const stride = Math.max(1, Math.floor(times.length / 256));
        for (let i = 0; i < times.length; i += stride) {
            for (const element of this.elements) {
                const { matrix } = sampleElement(element, times[i], this.skipped);
                m.fromArray(matrix).premultiply(this.root.matrixWorld);
                box.expandByPoint(point.setFromMatrixPosition(m));
            }
        }
        if (box.isEmpty()) box.set(new THREE.Vector3(-5, 0, -5), new THREE.Vector3(5, 0, 5));
        const floor = box.min.y - 1;  // under the lowest centre by a built-in shape's half size
        box.expandByScalar(1.5);  // the shapes' own size around their centres
        this.center = box.getCenter(new THREE.Vector3());
        const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 2);
        const distance = radius / Math.sin(THREE.MathUtils.degToRad(this.camera.fov / 2));
        const direction = new THREE.Vector3(0.55, 0.75, 1).normalize();
        this.camera.position.copy(this.center).addScaledVector(direction, distance * 0.7);
        this.camera.near = distance / 100;
        this.camera.far = distance * 10;
        this.camera.lookAt(this.center);
        // The grid lies under the lowest element, a little wider than the whole run, in cells of
        // a round size (1, 10, 100... units).
        const extent = Math.max(box.max.x - box.min.x, box.max.z - box.min.z) * 1.5;
        const cell = Math.pow(10, Math.floor(Math.log10(Math.max(extent / 4, 1e-3))));
        const cells = 2 * Math.ceil(extent / cell / 2);
        const grid = new THREE.GridHelper(cell * cells, cells, 0x8890a0, 0x4a505a);
        grid.position.set(this.center.x, floor, this.center.z);
        this.scene.add(grid);
    }

    resize() {
        const width = window.innerWidth;
        const height = window.innerHeight;
        this.renderer.setSize(width, height);
        this.camera.aspect = width / Math.max(height, 1);
        this.camera.updateProjectionMatrix();
        this.render();
    }

    // Places every element at time code `t`; returns the count shown.
    show(t) {
        let shown = 0;
        for (const mesh of this.meshes) {
            const { visible, matrix } = sampleElement(mesh.userData.element, t, this.skipped);
            mesh.matrix.fromArray(matrix);
            mesh.visible = visible;
            shown += visible ? 1 : 0;
        }
        this.root.updateMatrixWorld(true);
        this.render();
        return shown;
    }

    render() {
        this.renderer.render(this.scene, this.camera);
    }

    // Where each element's origin lands on the page, in CSS pixels from the top left.
    placements() {
        const point = new THREE.Vector3();
        return this.meshes.map((mesh) => {
            const element = mesh.userData.element;
            point.setFromMatrixPosition(mesh.matrixWorld);
            const position = point.toArray();
            point.project(this.camera);
            return {
                path: element.path,
                shape: element.shape.kind,
                note: element.shape.note ?? "",
                visible: mesh.visible,
                position,
                screen: [((point.x + 1) / 2) * window.innerWidth,
                         ((1 - point.y) / 2) * window.innerHeight],
            };
        });
    }

    elementAt(x, y) {
        const pointer = new THREE.Vector2((x / window.innerWidth) * 2 - 1,
                                          1 - (y / window.innerHeight) * 2);
        const raycaster = new THREE.Raycaster();
        raycaster.setFromCamera(pointer, this.camera);
        const hit = raycaster.intersectObjects(this.meshes.filter((m) => m.visible), false)[0];
        return hit ? hit.object.userData.element : null;
    }
}

// --- the page -------------------------------------------------------------------------------

async function main() {
    const file = params.get("file");
    if (!file) {
        throw new Error("No file to show: open this page as ?file=NAME.usda (quorvel-view does).");
    }
    page.file.textContent = file.split("/").pop();
    document.title = `${page.file.textContent} - Quorvel viewer`;
    const requested = params.has("t") ? Number(params.get("t")) : null;
    if (requested !== null && !Number.isFinite(requested)) {
        throw new Error(`t=${params.get("t")} is not a time code.`);
    }
    page.shown.textContent = `reading ${file}...`;
    const layer = await readWithTinyUsdz(file, await fetchLayer(file));
    const elements = findElements(layer);
    const times = sampleTimes(elements);
    const meta = layer.metadata;
    layer.start = typeof meta.startTimeCode === "number" ? meta.startTimeCode : (times[0] ?? 0);
    layer.end = typeof meta.endTimeCode === "number"
        ? meta.endTimeCode : (times.at(-1) ?? layer.start);
    const perSecond = typeof meta.timeCodesPerSecond === "number" && meta.timeCodesPerSecond > 0
        ? meta.timeCodesPerSecond : 24;

    const view = new BakedScene(layer, elements);
    let time = Math.min(Math.max(requested ?? layer.start, layer.start), layer.end);
    const showAt = (t) => {
        time = t;
        const shown = view.show(t);
        const range = `${formatTime(layer.start)} - ${formatTime(layer.end)}`;
        page.time.textContent = `time code ${formatTime(t)} (${range})`;
        page.shown.textContent = `${shown} of ${elements.length} elements shown`;
        page.slider.value = String(t);
        return shown;
    };
    page.slider.min = String(layer.start);
    page.slider.max = String(layer.end);
    page.slider.disabled = layer.end <= layer.start;
    page.play.disabled = layer.end <= layer.start;
    page.slider.addEventListener("input", () => showAt(Number(page.slider.value)));

    let playing = false;
    let last = 0;
    const step = (now) => {
        if (!playing) return;
        const next = time + ((now - last) / 1000) * perSecond;
        last = now;
        showAt(next > layer.end ? layer.start : next);
        requestAnimationFrame(step);
    };
    page.play.addEventListener("click", () => {
        playing = !playing;
        page.play.textContent = playing ? "Pause" : "Play";
        last = performance.now();
        if (playing) requestAnimationFrame(step);
    });

    page.scene.addEventListener("pointermove", (event) => {
        const element = view.elementAt(event.clientX, event.clientY);
        page.tooltip.style.display = element ? "block" : "none";
        if (element) {
            const note = element.shape.note;
            page.tooltip.textContent = note ? `${element.path} (${note})` : element.path;
            page.tooltip.style.left = `${event.clientX + 14}px`;
            page.tooltip.style.top = `${event.clientY + 14}px`;
        }
    });
    page.scene.addEventListener("pointerleave", () => (page.tooltip.style.display = "none"));

    const publish = (shown) => report({
        state: "ready",
        file,
        time,
        start: layer.start,
        end: layer.end,
        shown,
        total: elements.length,
        width: window.innerWidth,
        height: window.innerHeight,
        skippedOps: [...view.skipped],
        elements: view.placements(),
    });
    // Headless screenshots lay the page out more than once: draw (and report) again at every
    // size.
    window.addEventListener("resize", () => {
        view.resize();
        publish(showAt(time));
    });
    view.resize();
    publish(showAt(time));
    if (view.skipped.size) {
        console.warn(`transform ops not applied: ${[...view.skipped].join(", ")}`);
    }
}

main().catch((e) => fail(e.message ?? String(e)));
