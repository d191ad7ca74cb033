// SPDX-License-Identifier: MIT
#pragma once

class QLineEdit;

namespace desktop {

class FileList;

// Lets `edit`, where one tag is typed, complete it from the list's tag vocabulary: most-used
// first, in any letter case. Starts the vocabulary's one read of the catalogue.
void completeTagsIn(QLineEdit* edit, FileList* list);

// Makes `edit` a query edit over the list: the word under the cursor completes from the tag
// vocabulary, Return keeps the query in the list's query history, and Up and Down recall the
// history's queries (Down past the latest returns to the text typed before), so they never
// reach the image keys from here.
void makeQueryEdit(QLineEdit* edit, FileList* list);

} // namespace desktop
