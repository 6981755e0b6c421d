// Screens that other groups provide, reached from the frame through this
// module. Names and signatures are theirs.
export { ReactionClipModal } from "../../share/ReactionClipModal";

export { SelectionContextMenu } from "../../reader/SelectionContextMenu";

export { mergeBookSessionMetadata } from "../../share/bookDetails";
