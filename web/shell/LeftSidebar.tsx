// The reader's left side bar: the open book's title and the account. Wide
// windows get a resizable column; narrow ones show it full width in a sheet.
import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useState } from "react";
import { IoPersonOutline } from "react-icons/io5";
import { Button } from "./components/Button";
import { db } from "../account/db";
import { loginModalOpenAtom } from "../account/loginState";
import { currentBookIdAtom, foliateViewAtom } from "../reader/atoms";
import { useIsMobile } from "./platform";
import { useResizableSidebar } from "./sidebarResize";

export function LeftSidebar({ visible }: { visible: boolean }) {
  const view = useAtomValue(foliateViewAtom);
  const bookId = useAtomValue(currentBookIdAtom);
  const narrow = useIsMobile();
  const { user } = db.useAuth();
  const openLogin = useSetAtom(loginModalOpenAtom);
  const { width, panelRef, handleProps } = useResizableSidebar({ direction: "left" });
  const [title, setTitle] = useState<string | undefined>(undefined);

  useEffect(() => {
    const value = view?.book?.metadata?.title;
    setTitle(typeof value === "string" ? value : undefined);
  }, [view, bookId]);

  if (!visible) return null;

  return (
    <aside
      ref={panelRef}
      className="left-sidebar relative flex h-full shrink-0 flex-col border-r border-[var(--border)] bg-[var(--surface)]"
      style={narrow ? { width: "100%" } : { width }}
      aria-label="Book sidebar"
    >
      <div className="min-h-0 flex-1 overflow-y-auto p-4 scrollbar-thin">
        {title && <h2 className="text-sm font-bold">{title}</h2>}
      </div>
      <div className="border-t border-[var(--border)] p-4">
        {user ? (
          <div className="text-sm">
            <p className="text-[var(--muted)]">Signed in as</p>
            <p className="truncate font-semibold">{user.email}</p>
            <button type="button" className="text-action" onClick={() => void db.auth.signOut()}>
              Logout
            </button>
          </div>
        ) : (
          <Button variant="primary" className="w-full" onClick={() => openLogin(true)}>
            <IoPersonOutline aria-hidden="true" />
            Sign In
          </Button>
        )}
      </div>
      {!narrow && (
        <div
          className="sidebar-resize-handle sidebar-resize-handle--right"
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize sidebar"
          {...handleProps}
        />
      )}
    </aside>
  );
}
