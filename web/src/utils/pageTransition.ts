// Which transition a route change plays, and whether this web engine can
// afford one.
//
// Without a GPU (no driver, a blocklisted one, a virtual machine or a remote
// session, Xvfb) Chromium composes every frame in software. A tilted, turned
// or scaled page then costs it 30-80 ms a frame, and the entry animation is
// still running when a read from home brings the device's values: the frame
// that shows them came 0.1-0.4 s after the device's last reply. So where the
// engine composes in software a page changes without animation, as it
// already does on the way home.

const PAGE_TRANSITIONS = ['page-drop', 'page-flip', 'page-zoom'] as const;

/** The transition name for entering `path`; empty means no animation. */
export function pageTransitionFor(path: string, homeRoute: string, software: boolean, random: () => number = Math.random): string {
  if (path === homeRoute || software) return '';
  return PAGE_TRANSITIONS[Math.min(PAGE_TRANSITIONS.length - 1, Math.floor(random() * PAGE_TRANSITIONS.length))];
}

// A renderer that names itself one of these draws on the CPU.
const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software/i;

/**
 * Whether the engine composes its frames in software. WebGL is the web's own
 * way to ask: with `failIfMajorPerformanceCaveat` the engine gives no context
 * when it would draw it on the CPU, and it gives none at all when its GPU is
 * off or blocklisted. A probe that fails outright says nothing, so the
 * animations stay.
 */
export function composesInSoftware(doc: Pick<Document, 'createElement'> = document): boolean {
  try {
    const canvas = doc.createElement('canvas') as HTMLCanvasElement;
    const gl = canvas.getContext('webgl', { failIfMajorPerformanceCaveat: true }) as WebGLRenderingContext | null;
    if (!gl) return true;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL) ?? '') : '';
    // The context was only a question: give its resources back at once.
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return SOFTWARE_RENDERER.test(renderer);
  } catch {
    return false;
  }
}
