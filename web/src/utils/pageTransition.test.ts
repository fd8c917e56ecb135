import { describe, expect, it, vi } from 'vitest';
import { composesInSoftware, pageTransitionFor } from './pageTransition';

describe('pageTransitionFor', () => {
  it.each([
    ['/desktop/serial-config', false, 0, 'page-drop'],
    ['/desktop/serial-config', false, 0.5, 'page-flip'],
    ['/desktop/serial-config', false, 0.999, 'page-zoom'],
    ['/desktop/serial-config', false, 1, 'page-zoom'],
    ['/home', false, 0.5, ''],
    ['/desktop/serial-config', true, 0.5, ''],
  ])('%s, software %s, draw %s → "%s"', (path, software, draw, name) => {
    expect(pageTransitionFor(path, '/home', software, () => draw)).toBe(name);
  });
});

// A document whose canvas answers as the given engine would.
function engine(context: 'none' | 'throws' | { renderer?: string }) {
  const loseContext = vi.fn();
  const getContext = vi.fn(() => {
    if (context === 'throws') throw new Error('no canvas');
    if (context === 'none') return null;
    return {
      getExtension: (name: string) =>
        name === 'WEBGL_debug_renderer_info' ? (context.renderer === undefined ? null : { UNMASKED_RENDERER_WEBGL: 0x9246 })
          : name === 'WEBGL_lose_context' ? { loseContext } : null,
      getParameter: () => context.renderer,
    };
  });
  return { doc: { createElement: () => ({ getContext }) } as unknown as Document, getContext, loseContext };
}

describe('composesInSoftware', () => {
  it.each([
    ['no WebGL context (GPU off or blocklisted)', 'none', true],
    ['a GPU renderer', { renderer: 'ANGLE (NVIDIA GeForce GTX 1650 Direct3D11 vs_5_0 ps_5_0)' }, false],
    ['SwiftShader', { renderer: 'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)' }, true],
    ['Mesa llvmpipe', { renderer: 'llvmpipe (LLVM 15.0.6, 256 bits)' }, true],
    ['a renderer that does not name itself', {}, false],
    ['a canvas that throws', 'throws', false],
  ] as const)('%s → %s', (_what, context, software) => {
    const { doc } = engine(context as Parameters<typeof engine>[0]);
    expect(composesInSoftware(doc)).toBe(software);
  });

  it('asks for a context that refuses to draw on the CPU, and gives it back', () => {
    const { doc, getContext, loseContext } = engine({ renderer: 'ANGLE (Intel UHD Graphics 620)' });
    composesInSoftware(doc);
    expect(getContext).toHaveBeenCalledWith('webgl', { failIfMajorPerformanceCaveat: true });
    expect(loseContext).toHaveBeenCalledOnce();
  });
});
