// A bare three.js page: the canvas benchmark's 1,000 image quads (one mesh and one small texture
// each, as the editor draws them), its camera, and the least work each pointer path asks for
// (a marquee rectangle, a growing pen line, 50 quads moved, turned or stretched), drawn once per
// animation frame while something changed. Set up by the benchmark through window.setup.
import * as THREE from 'three';

window.setup = ({ box, viewport, items, cols }) => {
  const renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(window.devicePixelRatio);
  renderer.setSize(box.width, box.height);
  Object.assign(renderer.domElement.style, { left: `${box.x}px`, top: `${box.y}px` });
  document.body.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x202020);
  const hw = box.width / 2 / viewport.zoom;
  const hh = box.height / 2 / viewport.zoom;
  const camera = new THREE.OrthographicCamera(viewport.x - hw, viewport.x + hw, viewport.y + hh, viewport.y - hh, -10, 10);
  const plane = new THREE.PlaneGeometry(200, 150);
  const meshes = [];
  for (let i = 0; i < items; i++) {
    const w = 96, h = 72, px = new Uint8Array(w * h * 4);
    for (let p = 0; p < w * h; p++) { px[p * 4] = (i * 37 + p) % 256; px[p * 4 + 1] = (i * 91) % 256; px[p * 4 + 2] = (p >> 4) % 256; px[p * 4 + 3] = 255; }
    const tex = new THREE.DataTexture(px, w, h);
    tex.needsUpdate = true;
    const m = new THREE.Mesh(plane, new THREE.MeshBasicMaterial({ map: tex }));
    m.position.set((i % cols) * 220, -Math.floor(i / cols) * 220, 0);
    scene.add(m);
    meshes.push(m);
  }
  const toWorld = (e) => {
    const r = renderer.domElement.getBoundingClientRect();
    return { x: viewport.x + (e.clientX - r.left - r.width / 2) / viewport.zoom, y: viewport.y - (e.clientY - r.top - r.height / 2) / viewport.zoom };
  };
  const marquee = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), new THREE.MeshBasicMaterial({ color: 0x3b82f6, transparent: true, opacity: 0.2 }));
  marquee.visible = false;
  scene.add(marquee);
  const linePts = new Float32Array(3 * 4096);
  const lineGeo = new THREE.BufferGeometry();
  lineGeo.setAttribute('position', new THREE.BufferAttribute(linePts, 3));
  const line = new THREE.Line(lineGeo, new THREE.LineBasicMaterial({ color: 0xffffff }));
  line.frustumCulled = false;
  scene.add(line);
  let n = 0;
  let mode = 'marquee';
  let start = null;
  let selected = [];
  let dirty = true;
  const frame = () => { if (dirty) { dirty = false; renderer.render(scene, camera); } requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  window.setMode = (m, sel) => { mode = m; selected = (sel ?? []).map((i) => ({ m: meshes[i], x: meshes[i].position.x, y: meshes[i].position.y })); };
  const centre = () => {
    const xs = selected.map((s) => s.x), ys = selected.map((s) => s.y);
    return { x: (Math.min(...xs) + Math.max(...xs)) / 2, y: (Math.min(...ys) + Math.max(...ys)) / 2, l: Math.min(...xs) - 100 };
  };
  addEventListener('pointerdown', (e) => { start = toWorld(e); n = 0; });
  addEventListener('pointermove', (e) => {
    if (!start) return;
    const p = toWorld(e);
    if (mode === 'marquee') {
      marquee.visible = true;
      marquee.position.set((start.x + p.x) / 2, (start.y + p.y) / 2, 1);
      marquee.scale.set(Math.abs(p.x - start.x) || 1, Math.abs(p.y - start.y) || 1, 1);
      let hits = 0;
      for (const m of meshes) if (Math.abs(m.position.x - marquee.position.x) < marquee.scale.x / 2 && Math.abs(m.position.y - marquee.position.y) < marquee.scale.y / 2) hits++;
      window.hits = hits;
    } else if (mode === 'stroke') {
      if (n < 4096) { linePts.set([p.x, p.y, 2], n * 3); n++; lineGeo.setDrawRange(0, n); lineGeo.attributes.position.needsUpdate = true; }
    } else if (mode === 'drag') {
      for (const s of selected) s.m.position.set(s.x + p.x - start.x, s.y + p.y - start.y, 0);
    } else if (mode === 'rotate') {
      const c = centre();
      const a = Math.atan2(p.y - c.y, p.x - c.x) - Math.atan2(start.y - c.y, start.x - c.x);
      const cos = Math.cos(a), sin = Math.sin(a);
      for (const s of selected) { const dx = s.x - c.x, dy = s.y - c.y; s.m.position.set(c.x + dx * cos - dy * sin, c.y + dx * sin + dy * cos, 0); s.m.rotation.z = a; }
    } else if (mode === 'resize') {
      const c = centre();
      const k = Math.max(0.05, (p.x - c.l) / (start.x - c.l));
      for (const s of selected) { s.m.position.x = c.l + (s.x - c.l) * k; s.m.scale.x = k; }
    }
    dirty = true;
  });
  addEventListener('pointerup', () => { start = null; marquee.visible = false; dirty = true; });
  renderer.render(scene, camera);
  return meshes.length;
};
