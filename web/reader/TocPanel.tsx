// The book's table of contents: a nested list; choosing an entry moves the
// book there and closes the panel.
import { useAtomValue } from "jotai";
import { FiChevronRight, FiX } from "react-icons/fi";
import { useBackButtonClose } from "../shell/overlays";
import { bookTocAtom, foliateViewAtom, lastLocationAtom } from "./atoms";
import type { FoliateTocItem } from "./foliate";

export function TocPanel({ onClose }: { onClose: () => void }) {
  const toc = useAtomValue(bookTocAtom);
  const view = useAtomValue(foliateViewAtom);
  const currentHref = useAtomValue(lastLocationAtom)?.tocItem?.href;
  useBackButtonClose(true, onClose);

  const choose = (href: string) => {
    void view?.goTo(href).catch((error) => console.warn("Could not open the chapter:", error));
    onClose();
  };

  return (
    <aside className="toc-panel flex h-full w-full flex-col bg-[var(--surface)] text-[var(--text)] lg:w-[18rem] lg:border-r lg:border-[var(--border)]">
      <header className="flex items-center justify-between border-b border-[var(--border)] px-4 py-3">
        <h2 className="section-heading text-base">Contents</h2>
        <button type="button" className="icon-button touch-target" aria-label="Close table of contents" onClick={onClose}>
          <FiX size={18} aria-hidden="true" />
        </button>
      </header>
      {toc.length === 0 ? (
        <p className="px-4 py-6 text-sm text-[var(--muted)]">No table of contents available</p>
      ) : (
        <nav aria-label="Table of contents" className="scrollbar-thin min-h-0 flex-1 overflow-y-auto py-2">
          <ul>
            {toc.map((item, index) => (
              <TocItem key={`${item.href}-${index}`} item={item} level={0} currentHref={currentHref} onChoose={choose} />
            ))}
          </ul>
        </nav>
      )}
    </aside>
  );
}

interface TocItemProps {
  item: FoliateTocItem;
  level: number;
  currentHref: string | undefined;
  onChoose: (href: string) => void;
}

function TocItem({ item, level, currentHref, onChoose }: TocItemProps) {
  const current = Boolean(currentHref) && item.href === currentHref;
  const children = item.subitems ?? [];
  return (
    <li>
      <button
        type="button"
        className={`flex w-full items-center gap-1.5 py-2 pr-4 text-left text-sm hover:bg-[color-mix(in_srgb,var(--text)_6%,transparent)] ${
          current ? "font-medium text-[var(--primary)]" : ""
        }`}
        style={{ paddingLeft: 16 + 16 * level }}
        aria-current={current ? "location" : undefined}
        onClick={() => onChoose(item.href)}
      >
        {children.length > 0 && <FiChevronRight size={12} aria-hidden="true" className="shrink-0 opacity-60" />}
        <span className="truncate">{item.label?.trim() || item.href}</span>
      </button>
      {children.length > 0 && (
        <ul>
          {children.map((child, index) => (
            <TocItem key={`${child.href}-${index}`} item={child} level={level + 1} currentHref={currentHref} onChoose={onChoose} />
          ))}
        </ul>
      )}
    </li>
  );
}
