import { IoArrowBack, IoDocumentOutline } from "react-icons/io5";
import { Button } from "../shell/components/Button";

export interface ImportEbookButtonProps {
  hasOpenBook: boolean;
  onFileSelect: () => void;
  onCloseEpub: () => void;
}

/** The reader bar's small button: "Back" closes the open book, "Import" opens the file picker. */
export function ImportEbookButton({ hasOpenBook, onFileSelect, onCloseEpub }: ImportEbookButtonProps) {
  return hasOpenBook ? (
    <Button variant="primary" size="sm" onClick={onCloseEpub}>
      <IoArrowBack size={14} aria-hidden="true" /> Back
    </Button>
  ) : (
    <Button variant="primary" size="sm" onClick={onFileSelect}>
      <IoDocumentOutline size={14} aria-hidden="true" /> Import
    </Button>
  );
}
