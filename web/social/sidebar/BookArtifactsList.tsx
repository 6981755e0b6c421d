// The open book's artifacts (notes, code and pictures made from its
// passages), newest first, live from the cloud database. Clicking one's
// content shows its passage in the book.
import { useAtomValue } from "jotai";
import { useState } from "react";
import {
  IoChevronDown,
  IoCodeSlashOutline,
  IoDocumentTextOutline,
  IoEllipsisHorizontal,
  IoImageOutline,
  IoTrashOutline,
} from "react-icons/io5";
import { db, type CloudRow } from "../../account/db";
import { currentBookIdAtom } from "../../reader/atoms";
import { useToast } from "../../shell/toasts";
import { useArtifactFlash } from "./artifactFlash";
import { SidebarNotice, type SidebarAppProps } from "./Chat";

export const ARTIFACT_DELETE_FAILED_TOAST = "Failed to delete artifact";

interface Artifact extends CloudRow {
  type?: string;
  content?: string;
  selection?: string;
  cfi?: string;
}

function ArtifactIcon({ type }: { type?: string }) {
  const className = "size-4 shrink-0 text-[var(--muted)]";
  if (type === "image") return <IoImageOutline aria-hidden="true" className={className} />;
  if (type === "code") return <IoCodeSlashOutline aria-hidden="true" className={className} />;
  return <IoDocumentTextOutline aria-hidden="true" className={className} />;
}

function ArtifactContent({ artifact }: { artifact: Artifact }) {
  const content = artifact.content ?? "";
  if (artifact.type === "code") {
    return <pre className="max-h-64 overflow-auto rounded bg-[var(--bg)] p-2 text-xs scrollbar-thin">{content}</pre>;
  }
  if (artifact.type === "image") return <img src={content} alt="Artifact" className="max-w-full rounded" />;
  return <p className="whitespace-pre-wrap break-words text-sm">{content}</p>;
}

function ArtifactCard({
  artifact,
  onFlash,
  onDelete,
}: {
  artifact: Artifact;
  onFlash: (cfi: string) => void;
  onDelete: () => void;
}) {
  const [expanded, setExpanded] = useState(true);
  const { cfi } = artifact;
  return (
    <li className="rounded-md border border-[var(--border)] bg-[var(--card)]">
      <div className="flex items-center gap-2 px-2 py-1.5">
        <button
          type="button"
          className="flex min-w-0 flex-1 items-center gap-2 text-left text-sm"
          aria-expanded={expanded}
          onClick={() => setExpanded((open) => !open)}
        >
          <ArtifactIcon type={artifact.type} />
          <span className="min-w-0 flex-1 truncate">{artifact.selection}</span>
          {expanded ? (
            <IoChevronDown aria-hidden="true" className="size-4 shrink-0" />
          ) : (
            <IoEllipsisHorizontal aria-hidden="true" className="size-4 shrink-0" />
          )}
        </button>
        <button
          type="button"
          className="icon-button shrink-0 text-[var(--muted)] hover:text-[var(--error)]"
          title="Delete Artifact"
          aria-label="Delete Artifact"
          onClick={onDelete}
        >
          <IoTrashOutline aria-hidden="true" className="size-4" />
        </button>
      </div>
      {expanded && (
        <div
          className={`border-t border-[var(--border)] p-2 ${cfi ? "cursor-pointer" : ""}`}
          onClick={cfi ? () => onFlash(cfi) : undefined}
        >
          <ArtifactContent artifact={artifact} />
        </div>
      )}
    </li>
  );
}

export function BookArtifactsList({ hasOpenBook, onLocationChange }: SidebarAppProps) {
  const { user, isLoading: authLoading } = db.useAuth();
  const bookId = useAtomValue(currentBookIdAtom);
  const { addToast } = useToast();
  const flash = useArtifactFlash(onLocationChange);
  const active = Boolean(user) && hasOpenBook && Boolean(bookId);
  const books = db.useQuery(
    active ? { books: { $: { where: { id: bookId } }, artifacts: { $: { order: { serverCreatedAt: "desc" } } } } } : null,
  );

  if (authLoading) return null;
  if (!user) return <SidebarNotice>Sign in to view and create artifacts for your books.</SidebarNotice>;
  if (!hasOpenBook || !bookId) return <SidebarNotice>Open a book to see artifacts</SidebarNotice>;
  if (books.isLoading) return <SidebarNotice>Loading artifacts...</SidebarNotice>;
  if (books.error) return <SidebarNotice>{books.error.message}</SidebarNotice>;

  const artifacts = (books.data?.books?.[0]?.artifacts ?? []) as Artifact[];
  const remove = (artifact: Artifact) => {
    db.transact(db.tx.bookArtifacts[artifact.id].delete()).catch((error: unknown) => {
      console.error("Failed to delete artifact:", error);
      addToast(ARTIFACT_DELETE_FAILED_TOAST, "error");
    });
  };

  return (
    <section className="sidebar-artifacts flex flex-col gap-3" aria-label="Artifacts">
      <h2 className="text-base font-semibold">Artifacts</h2>
      {artifacts.length === 0 ? (
        <SidebarNotice>No artifacts created yet. Highlight some text and right click.</SidebarNotice>
      ) : (
        <ul className="flex flex-col gap-2">
          {artifacts.map((artifact) => (
            <ArtifactCard key={artifact.id} artifact={artifact} onFlash={flash} onDelete={() => remove(artifact)} />
          ))}
        </ul>
      )}
    </section>
  );
}
