// A note to the makers, stored in the cloud database with its writer when
// somebody is signed in.
import { useState, type FormEvent } from "react";
import { db } from "../../account/db";
import { useToast } from "../../shell/toasts";

export const FEEDBACK_SENT_TOAST = "Thanks for the feedback";

export function Feedback() {
  const { user } = db.useAuth();
  const { addToast } = useToast();
  const [text, setText] = useState("");

  const send = (event: FormEvent) => {
    event.preventDefault();
    let row = db.tx.feedback[db.id()].update({ feedbackText: text.trim() });
    if (user) row = row.link({ creator: user.id });
    db.transact(row).then(
      () => {
        addToast(FEEDBACK_SENT_TOAST, "success");
        setText("");
      },
      (error: unknown) => console.error("Failed to send feedback:", error),
    );
  };

  return (
    <form className="sidebar-feedback flex flex-col gap-2 border-t border-[var(--border)] pt-3" onSubmit={send}>
      <h2 className="text-base font-semibold">Feedback</h2>
      <textarea
        className="resize-none rounded-md border border-[var(--border)] bg-[var(--bg)] px-2 py-1.5 text-sm"
        rows={3}
        required
        placeholder="Share your thoughts..."
        aria-label="Feedback"
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <button type="submit" className="btn btn-primary btn-sm self-end">
        Send
      </button>
    </form>
  );
}
