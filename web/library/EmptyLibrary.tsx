import { IoCloudUploadOutline } from "react-icons/io5";

/** The empty library: an invitation to import the first book. */
export function EmptyLibrary({ onImport }: { onImport: () => void }) {
  return (
    <section className="empty-library page-enter">
      <div className="empty-library__art" aria-hidden="true">
        <span className="empty-library__book empty-library__book--back" />
        <span className="empty-library__book empty-library__book--middle" />
        <span className="empty-library__book empty-library__book--front" />
      </div>
      <h2 className="empty-library__title">Bring your books with you.</h2>
      <p className="empty-library__text">
        Add an EPUB to start reading. Your library stays available whether you are online or off.
      </p>
      <button type="button" className="primary-action" onClick={onImport}>
        <IoCloudUploadOutline size={18} aria-hidden="true" />
        Import a book
      </button>
    </section>
  );
}
