// Runs in the page's own world before any page script. Canvas reads (toDataURL, toBlob,
// getImageData) return the drawing with faint noise: the low bit of one colour channel of
// some visible pixels flips. The noise is fixed for the life of the page, so repeated reads
// of one drawing agree with each other but not with another browser's or another visit's.
(() => {
  'use strict';
  const seed = crypto.getRandomValues(new Uint32Array(1))[0] | 1;

  // A small integer hash of (seed, pixel index): decides which pixels and channels change.
  function mix(index) {
    let h = (index ^ seed) >>> 0;
    h = Math.imul(h ^ (h >>> 16), 0x45d9f3b);
    h = Math.imul(h ^ (h >>> 16), 0x45d9f3b);
    return (h ^ (h >>> 16)) >>> 0;
  }

  function addNoise(data) {
    for (let pixel = 0; pixel * 4 < data.length; ++pixel) {
      const base = pixel * 4;
      // Transparent pixels stay as they are: their colour would not survive anyway.
      if (data[base + 3] === 0) continue;
      const h = mix(pixel);
      if ((h & 7) !== 0) continue;
      data[base + ((h >>> 3) % 3)] ^= 1;
    }
  }

  const context2d = CanvasRenderingContext2D.prototype;
  const canvasProto = HTMLCanvasElement.prototype;
  const originalGetImageData = context2d.getImageData;
  const originalToDataURL = canvasProto.toDataURL;
  const originalToBlob = canvasProto.toBlob;

  // A copy of a 2D canvas with the noise applied, or null when it cannot be read that way
  // (a WebGL canvas, an empty one, a tainted one).
  function noisyCopy(canvas) {
    if (canvas.width === 0 || canvas.height === 0) return null;
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext('2d');
    if (context === null) return null;
    try {
      context.drawImage(canvas, 0, 0);
      const image = originalGetImageData.call(context, 0, 0, copy.width, copy.height);
      addNoise(image.data);
      context.putImageData(image, 0, 0);
    } catch (unreadable) {
      return null;
    }
    return copy;
  }

  // Replacements keep the names and lengths of the originals, so pages that look at them see
  // nothing unusual.
  function replace(target, name, replacement) {
    const original = target[name];
    Object.defineProperty(replacement, 'name', { value: original.name });
    Object.defineProperty(replacement, 'length', { value: original.length });
    const nativeText = Function.prototype.toString.call(original);
    const toStringDescriptor = { value: () => nativeText, configurable: true };
    Object.defineProperty(replacement, 'toString', toStringDescriptor);
    Object.defineProperty(target, name, {
      value: replacement,
      writable: true,
      configurable: true,
      enumerable: false,
    });
  }

  replace(context2d, 'getImageData', function getImageData(...args) {
    const image = originalGetImageData.apply(this, args);
    addNoise(image.data);
    return image;
  });

  replace(canvasProto, 'toDataURL', function toDataURL(...args) {
    const copy = noisyCopy(this);
    return originalToDataURL.apply(copy === null ? this : copy, args);
  });

  replace(canvasProto, 'toBlob', function toBlob(...args) {
    const copy = noisyCopy(this);
    return originalToBlob.apply(copy === null ? this : copy, args);
  });

  // Offscreen canvases made by the page are read with the same noise.
  if (typeof OffscreenCanvasRenderingContext2D !== 'undefined') {
    const offscreenContext = OffscreenCanvasRenderingContext2D.prototype;
    const originalOffscreenRead = offscreenContext.getImageData;
    replace(offscreenContext, 'getImageData', function getImageData(...args) {
      const image = originalOffscreenRead.apply(this, args);
      addNoise(image.data);
      return image;
    });
  }
})();
