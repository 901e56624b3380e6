// A library document as the plug-in sends it in pieces: its compact form and a response whose
// body comes in pieces of given sizes.

type Doc = { rootPath: string; packs: unknown[] };

/** The plug-in's compact form: a line per pack between the document's first and last lines. */
export const compact = (doc: Doc) =>
  `{"rootPath":${JSON.stringify(doc.rootPath)},"packs":[\n` + doc.packs.map((p) => JSON.stringify(p)).join(',\n') + (doc.packs.length ? '\n' : '') + ']}';

/** A response whose body comes in pieces of the given sizes (in bytes, so characters are cut). */
export function arriving(text: string, sizes: () => number): Response {
  const bytes = new TextEncoder().encode(text);
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (let at = 0; at < bytes.length; ) {
        const end = Math.min(bytes.length, at + Math.max(1, sizes()));
        controller.enqueue(bytes.slice(at, end));
        at = end;
      }
      controller.close();
    },
  });
  return new Response(body);
}
