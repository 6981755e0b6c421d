import { useState } from "react";
import type { BookPreview } from "./protocol";

/** The cover image, fading in once loaded; without one, the title's first letter. */
export function BookCover({ book, eager = false, className = "" }: { book: BookPreview; eager?: boolean; className?: string }) {
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const showImage = !!book.coverUrl && !failed;
  return (
    <div className={`store-cover ${className}`}>
      {showImage ? (
        <img
          src={book.coverUrl}
          alt=""
          loading={eager ? "eager" : "lazy"}
          // React 18 knows only the lower-case attribute.
          {...{ fetchpriority: eager ? "high" : "auto" }}
          decoding="async"
          className={`store-cover__image ${loaded ? "store-cover__image--loaded" : ""}`}
          onLoad={() => setLoaded(true)}
          onError={() => setFailed(true)}
        />
      ) : (
        <span aria-hidden="true" className="store-cover__letter">
          {Array.from(book.title.trim())[0] ?? "?"}
        </span>
      )}
    </div>
  );
}
