/** The open book's descriptive record, handed to the reader's chrome and to read-aloud. */
export interface BookSessionMetadata {
  contentKey?: string;
  title: string;
  author: string;
  coverUrl: string | null;
  starterBook?: true;
}

/** A later report of the open book's metadata: always a title and an author, the rest when known. */
export type BookSessionMetadataUpdate = Partial<BookSessionMetadata> & Pick<BookSessionMetadata, "title" | "author">;
