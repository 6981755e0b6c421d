/** The open book's descriptive record, handed to the reader's chrome and to read-aloud. */
export interface BookSessionMetadata {
  contentKey?: string;
  title: string;
  author: string;
  coverUrl: string | null;
  starterBook?: true;
}
