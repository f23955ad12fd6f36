// What pdf.js makes of a PDF: every page's size in points and the pixels of every image it
// paints, as its worker decodes them for a viewer: PDFImage.createImageData over the
// image's stream (CCITTFaxStream for CCITTFaxDecode, JpegStream for DCTDecode). A browser's
// worker then turns the same bytes into a bitmap (1-bit rows: convertBlackAndWhiteToRGBA,
// a plain expansion mirrored below) and shrinks only images larger than its canvas can
// hold. A browser that offers the ImageDecoder API may decode JPEG itself instead; node
// offers none, so JPEG pages here go through pdf.js's own decoder, as in a browser without.
//
//   node pdfjs_images.mjs <file.pdf> <output folder>
//
// Writes page-<p>-image-<i>.pgm (1-bit images, 0 black and 255 white) or .ppm (8-bit RGB)
// and pages.json (standard output is not ours: pdf.js logs there):
//   [{"page": 1, "width": pt, "height": pt,
//     "images": [{"file": ..., "width": px, "height": px, "kind": "1bpp" | "rgb" | "rgba",
//                 "bytes": decoded, "expectedBytes": a whole image's}]}]
// A decoder that gives fewer bytes than a whole image shows in bytes < expectedBytes; the
// missing pixels are written white in 1-bit images, as a viewer shows them, and black in
// colour ones.
// pdf.js warns that it cannot polyfill DOMMatrix and Path2D without a canvas package: those
// serve rendering, which this does not do.
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { getDocument, ImageKind, OPS, VerbosityLevel } from "pdfjs-dist/legacy/build/pdf.mjs";

const [pdfPath, outFolder] = process.argv.slice(2);
if (!pdfPath || !outFolder) {
  console.error("usage: node pdfjs_images.mjs <file.pdf> <output folder>");
  process.exit(2);
}

function pnmHeader(magic, width, height) {
  return Buffer.from(`${magic}\n${width} ${height}\n255\n`, "ascii");
}

// 1-bit DeviceGray rows, each padded to a byte, 1 = white; bytes past the end of the data
// count as white, as pdf.js's own expansion for the canvas does.
function oneBitToGrey({ width, height, data }) {
  const rowBytes = (width + 7) >> 3;
  const out = Buffer.alloc(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = y * rowBytes + (x >> 3);
      const byte = at < data.length ? data[at] : 0xff;
      out[y * width + x] = byte & (0x80 >> (x & 7)) ? 255 : 0;
    }
  }
  return out;
}

function rgbaToRgb({ width, height, data }) {
  const out = Buffer.alloc(width * height * 3);
  for (let i = 0, o = 0; i + 3 < data.length && o < out.length; i += 4) {
    out[o++] = data[i];
    out[o++] = data[i + 1];
    out[o++] = data[i + 2];
  }
  return out;
}

async function writeImage(image, baseName) {
  const { width, height, kind, data } = image;
  if (!data)
    throw new Error(`${baseName}: pdf.js gave no pixel data (kind ${kind})`);
  let described;
  if (kind === ImageKind.GRAYSCALE_1BPP) {
    described = {
      kind: "1bpp",
      expectedBytes: ((width + 7) >> 3) * height,
      file: `${baseName}.pgm`,
      pnm: [pnmHeader("P5", width, height), oneBitToGrey(image)],
    };
  } else if (kind === ImageKind.RGB_24BPP) {
    const pixels = Buffer.alloc(width * height * 3);
    Buffer.from(data.buffer, data.byteOffset, Math.min(data.length, pixels.length)).copy(pixels);
    described = {
      kind: "rgb",
      expectedBytes: width * height * 3,
      file: `${baseName}.ppm`,
      pnm: [pnmHeader("P6", width, height), pixels],
    };
  } else if (kind === ImageKind.RGBA_32BPP) {
    described = {
      kind: "rgba",
      expectedBytes: width * height * 4,
      file: `${baseName}.ppm`,
      pnm: [pnmHeader("P6", width, height), rgbaToRgb(image)],
    };
  } else {
    throw new Error(`${baseName}: unknown image kind ${kind}`);
  }
  await writeFile(path.join(outFolder, described.file), Buffer.concat(described.pnm));
  return {
    file: described.file,
    width,
    height,
    kind: described.kind,
    bytes: data.length,
    expectedBytes: described.expectedBytes,
  };
}

// An image object of the page, or of the document when pdf.js shares it between pages.
function imageObject(page, objId) {
  return objId.startsWith("g_") ? page.commonObjs.get(objId) : page.objs.get(objId);
}

const document = await getDocument({
  data: new Uint8Array(await readFile(pdfPath)),
  verbosity: VerbosityLevel.WARNINGS,
  isEvalSupported: false,
  disableFontFace: true,
}).promise;
try {
  const pages = [];
  for (let number = 1; number <= document.numPages; number++) {
    const page = await document.getPage(number);
    const viewport = page.getViewport({ scale: 1 });
    const operators = await page.getOperatorList();
    const images = [];
    for (let i = 0; i < operators.fnArray.length; i++) {
      const args = operators.argsArray[i];
      let image;
      if (operators.fnArray[i] === OPS.paintImageXObject)
        image = imageObject(page, args[0]);
      else if (operators.fnArray[i] === OPS.paintInlineImageXObject)
        image = args[0];
      else
        continue;
      images.push(await writeImage(image, `page-${number}-image-${images.length + 1}`));
    }
    pages.push({ page: number, width: viewport.width, height: viewport.height, images });
    page.cleanup();
  }
  await writeFile(path.join(outFolder, "pages.json"), JSON.stringify(pages) + "\n");
} finally {
  await document.destroy();
}
