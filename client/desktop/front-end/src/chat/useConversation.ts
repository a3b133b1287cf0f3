import { useEffect, useState, useSyncExternalStore } from "react";
import { Conversation } from "./conversation";

export function useConversation(initialBase: string | null): Conversation {
  const [conversation] = useState(() => new Conversation(initialBase));
  useEffect(() => {
    conversation.open();
    return () => conversation.close();
  }, [conversation]);
  useSyncExternalStore(
    (cb) => conversation.onChange(cb),
    () => conversation.state,
  );
  return conversation;
}
