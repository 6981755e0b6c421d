// The EPUB parser of foliate-js ships without type declarations.
declare module "foliate-js/epub.js" {
  export interface EpubLoader {
    loadText(name: string): Promise<string | null> | string | null;
    loadBlob(name: string, type?: string): Promise<Blob | null> | Blob | null;
    getSize(name: string): number;
  }
  export class EPUB {
    constructor(loader: EpubLoader);
    init(): Promise<EPUB>;
    metadata: Record<string, unknown>;
    getCover(): Promise<Blob | null>;
    destroy(): void;
  }
}
