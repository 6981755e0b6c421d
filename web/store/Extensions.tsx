// The settings sub-page that lists the Store's sources, refreshes or removes
// them, and adds one by its manifest's address after showing what it offers.
import { Fragment, useState, type FormEvent } from "react";
import { IoChevronBack } from "react-icons/io5";
import { confirm } from "../platform/dialog";
import { Button } from "../shell/components/Button";
import { useBackButtonClose } from "../shell/overlays";
import { useToast } from "../shell/toasts";
import type { ExtensionSource } from "./builtInExtensions";
import type { InstalledExtension } from "./extensions";
import { useExtensions } from "./useExtensions";
import "./store.css";

/** The first letters of the name's first two words, in upper case. */
export function extensionBadge(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? "")
    .join("")
    .toUpperCase();
}

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

/** "A", "A and B", "A, B and C", each name emphasised. */
function NameList({ names }: { names: string[] }) {
  return (
    <>
      {names.map((name, index) => (
        <Fragment key={`${name}-${index}`}>
          {index > 0 && (index === names.length - 1 ? " and " : ", ")}
          <em>{name}</em>
        </Fragment>
      ))}
    </>
  );
}

function ExtensionCard({
  extension,
  busy,
  onRefresh,
  onRemove,
}: {
  extension: InstalledExtension;
  busy: boolean;
  onRefresh: () => void;
  onRemove: () => void;
}) {
  const { name, description } = extension.manifest;
  return (
    <li className="store-source">
      <span className="store-source__badge" aria-hidden="true">
        {extensionBadge(name)}
      </span>
      <div className="store-source__text">
        <p className="store-source__name">{name}</p>
        <p className="store-source__description">{description}</p>
      </div>
      <div className="store-source__actions">
        <Button size="sm" variant="ghost" disabled={busy} onClick={onRefresh}>
          Refresh
        </Button>
        <Button size="sm" variant="ghost" disabled={busy} onClick={onRemove}>
          Remove
        </Button>
      </div>
    </li>
  );
}

export function Extensions({ onBack }: { onBack: () => void }) {
  const { extensions, isLoading, error, install, remove, refresh, preview: lookUp } = useExtensions();
  const { addToast } = useToast();
  const [address, setAddress] = useState("");
  const [preview, setPreview] = useState<ExtensionSource | null>(null);
  const [isLookingUp, setIsLookingUp] = useState(false);
  const [isAdding, setIsAdding] = useState(false);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  useBackButtonClose(true, onBack);

  const mark = (manifestUrl: string, on: boolean) =>
    setBusy((current) => {
      const next = new Set(current);
      if (on) next.add(manifestUrl);
      else next.delete(manifestUrl);
      return next;
    });

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
    if (!address.trim() || isLookingUp || isAdding) return;
    if (!preview) {
      setIsLookingUp(true);
      try {
        const found = await lookUp(address);
        setPreview(found);
        setAddress(found.manifestUrl);
      } catch (failure) {
        console.error("Failed to preview extension:", failure);
        setPreview(null);
        addToast(messageOf(failure, "Failed to preview extension"), "error");
      } finally {
        setIsLookingUp(false);
      }
      return;
    }
    setIsAdding(true);
    try {
      await install(preview.manifestUrl || address);
      setAddress("");
      setPreview(null);
      addToast("Store added", "success");
    } catch (failure) {
      console.error("Failed to install extension:", failure);
      addToast(messageOf(failure, "Failed to install extension"), "error");
    } finally {
      setIsAdding(false);
    }
  };

  const onRefresh = async (extension: InstalledExtension) => {
    mark(extension.manifestUrl, true);
    try {
      await refresh(extension.manifestUrl);
      addToast("Store refreshed", "success");
    } catch (failure) {
      console.error("Failed to refresh extension:", failure);
      addToast("Couldn't refresh the store", "error");
    } finally {
      mark(extension.manifestUrl, false);
    }
  };

  const onRemove = async (extension: InstalledExtension) => {
    const { name } = extension.manifest;
    const confirmed = await confirm(`Remove ${name} from the Store?`, { kind: "warning", okLabel: "Remove" }).catch((failure: unknown) => {
      console.error("Failed to delete extension:", failure);
      return false;
    });
    if (!confirmed) return;
    mark(extension.manifestUrl, true);
    try {
      await remove(extension.manifestUrl);
      addToast(`${name} removed`, "success");
    } catch (failure) {
      console.error("Failed to delete extension:", failure);
      addToast("Couldn't remove the store", "error");
    } finally {
      mark(extension.manifestUrl, false);
    }
  };

  const submitLabel = isAdding ? "Adding…" : isLookingUp ? "Looking it up…" : preview ? `Add ${preview.manifest.name}` : "Look it up";
  const catalogCount = preview?.manifest.catalogs.length ?? 0;

  return (
    <div className="editorial-page store-sources page-enter">
      <button type="button" className="text-action store-sources__back" onClick={onBack}>
        <IoChevronBack aria-hidden="true" /> Settings
      </button>

      <h1 className="store-sources__sentence">
        {isLoading && extensions.length === 0 ? (
          "Looking for your stores…"
        ) : extensions.length === 0 ? (
          <>
            The Store has <em>no</em> book sources yet.
          </>
        ) : (
          <>
            The Store gets books from <NameList names={extensions.map((e) => e.manifest.name)} />.
          </>
        )}
      </h1>
      {error && <p className="store-sources__error">{error}</p>}

      {extensions.length > 0 && (
        <section className="store-sources__list" aria-label="In your Store">
          <p className="eyebrow store-sources__eyebrow">In your Store</p>
          <ul>
            {extensions.map((extension) => (
              <ExtensionCard
                key={extension.manifestUrl}
                extension={extension}
                busy={busy.has(extension.manifestUrl)}
                onRefresh={() => void onRefresh(extension)}
                onRemove={() => void onRemove(extension)}
              />
            ))}
          </ul>
        </section>
      )}

      <form className="store-sources__add" onSubmit={(event) => void onSubmit(event)}>
        <label htmlFor="store-source-address" className="store-sources__label">
          Add another store
        </label>
        <input
          id="store-source-address"
          type="url"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          placeholder="Paste a link to its manifest"
          value={address}
          onChange={(event) => {
            setAddress(event.target.value);
            setPreview(null);
          }}
        />
        {preview && (
          <div className="store-sources__preview" aria-live="polite">
            <p className="store-source__name">{preview.manifest.name}</p>
            <p className="store-source__description">{preview.manifest.description}</p>
            <p className="store-sources__catalogs">
              {catalogCount} {catalogCount === 1 ? "catalog" : "catalogs"}
            </p>
          </div>
        )}
        <Button type="submit" variant="primary" disabled={!address.trim() || isLookingUp || isAdding}>
          {submitLabel}
        </Button>
        <p className="store-sources__note">You see what a store offers before you add it.</p>
      </form>
    </div>
  );
}
