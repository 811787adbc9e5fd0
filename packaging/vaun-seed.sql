-- vaun: the database of a new installation.
--
-- Every setting the dialog modules read from the table config, with its
-- default, and every prompt they play, with a German text. Load it once into
-- a new database that holds the host's tables (host/schema.sql):
--
--   dialoghost run answer.oxd --db /var/lib/vaun/vaun.db --seed /usr/share/vaun/vaun-seed.sql
--   sqlite3 /var/lib/vaun/vaun.db < /usr/share/vaun/vaun-seed.sql
--   PGCLIENTENCODING=WIN1252 psql -d vaun -f /usr/share/vaun/vaun-seed.sql
--
-- The file is plain SQL (one INSERT ... VALUES per row) and Windows-1252 text,
-- as the system keeps its texts: tell a database that expects another client
-- encoding (PostgreSQL) that it reads WIN1252.
--
-- A setting counts only when its value is neither NULL nor empty; an empty
-- value below means "not set" and gives the behaviour described as the
-- default. Yes/no settings are on for "yes" or "true" (any case). The
-- settings marked "per user" may also be given per user and per contact in
-- table config_local (userid, contactid '*' for all of a user's contacts, or
-- one contactid); those rows come before the value here.

-- -----------------------------------------------------------------------
-- Settings shared by the modules
-- -----------------------------------------------------------------------

-- prompt_volume: loudness of the prompts in percent, handed to the host (answer, ringpost, linehook). Default 100.
INSERT INTO config (label, value, "desc") VALUES ('prompt_volume', '100', 'Lautstärke der Ansagen in Prozent');
-- connsetup_timeout: seconds a connection of a call-through or call-back may take to set up (ringpost, linehook). Default 20.
INSERT INTO config (label, value, "desc") VALUES ('connsetup_timeout', '20', 'Sekunden für den Verbindungsaufbau');
-- number_prefix: the outside-line prefix of the telephone system, e.g. 0. A number that does not begin with it is internal and always allowed; one that does needs the user's permission to dial outside (answer, ringpost, linehook, outdial). Default empty: every number is an outside number.
INSERT INTO config (label, value, "desc") VALUES ('number_prefix', '', 'Amtsholung, z. B. 0');
-- number_cc_prefix: the international prefix after the outside-line prefix, e.g. 00; numbers beginning with it need the permission to call abroad. Default empty: every outside number counts as abroad, so set it (00 in Germany) before granting outside calls without calls abroad.
INSERT INTO config (label, value, "desc") VALUES ('number_cc_prefix', '', 'Auslandsvorwahl nach der Amtsholung, z. B. 00');

-- -----------------------------------------------------------------------
-- Voice mailbox (answer) and message recording
-- -----------------------------------------------------------------------

-- answerphone_timeout: seconds of silence that end a recording while it is not yet longer than this. Default 8.
INSERT INTO config (label, value, "desc") VALUES ('answerphone_timeout', '8', 'Anfangsstille in Sekunden, die eine Aufnahme beendet');
-- answerphone_endtimeout: seconds of silence that end a recording once it is longer than answerphone_timeout. Default 3.
INSERT INTO config (label, value, "desc") VALUES ('answerphone_endtimeout', '3', 'Endstille in Sekunden, die eine Aufnahme beendet');
-- answerphone_maxtime: longest message (and greeting) in seconds. Default 60.
INSERT INTO config (label, value, "desc") VALUES ('answerphone_maxtime', '60', 'Höchstlänge einer Nachricht in Sekunden');
-- ignore_prefix: cut off the front of the caller's number before the caller is looked up among the contacts (e.g. the outside-line digit the telephone system puts in front). Default empty: nothing is cut.
INSERT INTO config (label, value, "desc") VALUES ('ignore_prefix', '', 'Präfix, das von der Rufnummer des Anrufers entfernt wird');
-- boolNoMP3: yes: messages get no MP3 copy; the WAV copy is journaled and mailed. Default no.
INSERT INTO config (label, value, "desc") VALUES ('boolNoMP3', 'no', 'Keine MP3-Kopie von Nachrichten');
-- boolMailNotifyAlways: yes: the mailbox owners get a mail also for a call without a message. Default no.
INSERT INTO config (label, value, "desc") VALUES ('boolMailNotifyAlways', 'no', 'Benachrichtigung auch bei Anrufen ohne Nachricht');

-- -----------------------------------------------------------------------
-- Call-back points (ringpost)
-- -----------------------------------------------------------------------

-- ringpost_pin: PIN with which callers without a ringpost row of their own are let in (up to 15 digits). Default empty: such callers are refused.
INSERT INTO config (label, value, "desc") VALUES ('ringpost_pin', '', 'PIN für Anrufer ohne eigenen Eintrag');
-- ringpost_autoentry: yes: a caller let in by PIN gets a row of his own, copied from the default row "*". Default no.
INSERT INTO config (label, value, "desc") VALUES ('ringpost_autoentry', 'no', 'Eigenen Eintrag nach PIN-Eingabe anlegen');
-- ringpost_copytarget: yes: the first target is the number the caller dialled. Default no.
INSERT INTO config (label, value, "desc") VALUES ('ringpost_copytarget', 'no', 'Gewählte Nummer als erstes Ziel');
-- The default call-back point "*": serves callers without a row of their own. They are let in only with ringpost_pin (empty: refused, journaled as "Anrufende Nummer unbekannt"), and then may dial internal numbers only. Give a caller a row of his own (README, "Rows of a working installation") to let him in without a PIN.
INSERT INTO ringpost (phone_remote, phone_last, exec_callback, allow_callback, allow_ext, allow_mobile, allow_special, allow_abroad) VALUES ('*', '', '0', 'no', 'no', 'no', 'no', 'no');

-- -----------------------------------------------------------------------
-- Fax sending (outdial) and the fax send queue (jobline)
-- -----------------------------------------------------------------------

-- faxqueue_maxjobs: most due queue jobs handed to fax sending per pass of the queue. Default 10 (also for 0 or less).
INSERT INTO config (label, value, "desc") VALUES ('faxqueue_maxjobs', '10', 'Höchstzahl Faxaufträge je Durchlauf');
-- boolUseAD: yes: senders may log in through the directory (Windows-integrated login). Default no.
INSERT INTO config (label, value, "desc") VALUES ('boolUseAD', 'no', 'Anmeldung über den Verzeichnisdienst');
-- boolNoReportMail: yes: mails about sent faxes carry no transmission report. Default no.
INSERT INTO config (label, value, "desc") VALUES ('boolNoReportMail', 'no', 'Kein Sendebericht in Mails');
-- f2mEnabled (per user): yes: the user's faxes go by mail to a mail-to-fax service instead of over the line. Default no.
INSERT INTO config (label, value, "desc") VALUES ('f2mEnabled', 'no', 'Fax per Mail (fax2mail) versenden');
-- f2mDomain (per user): mail domain of the mail-to-fax service; the recipient is <target number>@<domain>. Default empty: fax to mail is refused.
INSERT INTO config (label, value, "desc") VALUES ('f2mDomain', '', 'Maildomäne des fax2mail-Dienstes');
-- f2mFrom (per user): sender address of those mails. Default empty: fax to mail is refused.
INSERT INTO config (label, value, "desc") VALUES ('f2mFrom', '', 'Absenderadresse für fax2mail');
-- f2mSubject (per user): subject of those mails. Default empty: "Internet-Fax <source name> <station id>".
INSERT INTO config (label, value, "desc") VALUES ('f2mSubject', '', 'Betreff für fax2mail');
-- f2mTSID (per user): middle text of the headline when the request has no station id. Default empty: no middle text.
INSERT INTO config (label, value, "desc") VALUES ('f2mTSID', '', 'Kennung in der Kopfzeile für fax2mail');

-- -----------------------------------------------------------------------
-- Mails about received and sent faxes and messages (inpage, outdial, answer)
-- -----------------------------------------------------------------------

-- boolNoPDFMail: yes: fax mails carry no PDF. Default no.
INSERT INTO config (label, value, "desc") VALUES ('boolNoPDFMail', 'no', 'Kein PDF in Faxmails');
-- boolNoTIFFMail: yes: fax mails carry no TIFF. Default no.
INSERT INTO config (label, value, "desc") VALUES ('boolNoTIFFMail', 'no', 'Kein TIFF in Faxmails');
-- boolNoPNGMail: yes: fax mails show no preview picture. Default no.
INSERT INTO config (label, value, "desc") VALUES ('boolNoPNGMail', 'no', 'Keine Vorschau in Faxmails');
-- textSystemName: the name each notice begins with. Default empty: "Der Faxserver", "Das Voicemail-System" or "Das Vermittlungssystem".
INSERT INTO config (label, value, "desc") VALUES ('textSystemName', '', 'Name des Systems in Benachrichtigungen');
-- editSignature: HTML signature under every notice (the text version gets it as plain text). Default empty: none.
INSERT INTO config (label, value, "desc") VALUES ('editSignature', '', 'HTML-Signatur der Benachrichtigungen');

-- -----------------------------------------------------------------------
-- Web job notification (after every journal row)
-- -----------------------------------------------------------------------

-- notifyEnable: yes: ask the web front end to synchronise a user's data after each journal row. Default no.
INSERT INTO config (label, value, "desc") VALUES ('notifyEnable', 'no', 'Web-Benachrichtigung einschalten');
-- notifyServer: host name or address of the web front end. Default 127.0.0.1.
INSERT INTO config (label, value, "desc") VALUES ('notifyServer', '127.0.0.1', 'Server der Web-Benachrichtigung');
-- notifyPort: its TCP port. Default 80.
INSERT INTO config (label, value, "desc") VALUES ('notifyPort', '80', 'Port der Web-Benachrichtigung');
-- notifyPath: path of the request. Default /cgi-bin/activity.
INSERT INTO config (label, value, "desc") VALUES ('notifyPath', '/cgi-bin/activity', 'Pfad der Web-Benachrichtigung');

-- -----------------------------------------------------------------------
-- Daily clean-up of old journal rows and their files
-- -----------------------------------------------------------------------

-- nextCleanup: day (days since 1970, UTC) from which the next daily clean-up may run; each run stores the next day. 0: the clean-up runs from today on. Without the row or empty: it never runs (messages deleted by their owners keep their files).
INSERT INTO config (label, value, "desc") VALUES ('nextCleanup', '0', 'Tag der nächsten Bereinigung (Tage seit 1970)');
-- delInFaxDays: days after which received faxes and their files are removed. Default empty (or 0): kept.
INSERT INTO config (label, value, "desc") VALUES ('delInFaxDays', '', 'Empfangene Faxe nach Tagen löschen');
-- delInMsgDays: days after which voice messages and their recordings are removed. Default empty (or 0): kept.
INSERT INTO config (label, value, "desc") VALUES ('delInMsgDays', '', 'Sprachnachrichten nach Tagen löschen');
-- delOutFaxDays: days after which sent faxes and their files are removed. Default empty (or 0): kept.
INSERT INTO config (label, value, "desc") VALUES ('delOutFaxDays', '', 'Gesendete Faxe nach Tagen löschen');

-- -----------------------------------------------------------------------
-- Prompts: what the host's Say is given for each label. A text is spoken
-- (text to speech); a text ending in ".pcm" names a recording in the
-- recordings folder instead. Numbers, days and times are said between
-- prompts, so several texts are parts of one sentence.
-- -----------------------------------------------------------------------

-- Greetings by the time of day (answer), and the end of calls (all).
INSERT INTO prompts (label, text) VALUES ('p_hello_morning', 'Guten Morgen.');
INSERT INTO prompts (label, text) VALUES ('p_hello', 'Guten Tag.');
INSERT INTO prompts (label, text) VALUES ('p_hello_evening', 'Guten Abend.');
INSERT INTO prompts (label, text) VALUES ('p_hello_neutral', 'Hallo.');
INSERT INTO prompts (label, text) VALUES ('p_thankyou', 'Vielen Dank.');
INSERT INTO prompts (label, text) VALUES ('p_bye', 'Auf Wiederhören.');
INSERT INTO prompts (label, text) VALUES ('p_canthelpyou', 'Leider kann ich Ihnen nicht weiterhelfen.');

-- Voice mailbox (answer): callers.
INSERT INTO prompts (label, text) VALUES ('p_ab_thisismailboxofnr', 'Sie sind verbunden mit dem Anrufbeantworter der Rufnummer');
INSERT INTO prompts (label, text) VALUES ('p_ab_noonehere', 'Zurzeit ist niemand erreichbar.');
INSERT INTO prompts (label, text) VALUES ('p_ab_leaveyourmsg', 'Bitte hinterlassen Sie eine Nachricht nach dem Signalton.');
INSERT INTO prompts (label, text) VALUES ('p_ab_msgbeep', 'Piep.');
-- Voice mailbox: owners who log in.
INSERT INTO prompts (label, text) VALUES ('p_ab_iamthemailbox', 'Hier ist Ihr Anrufbeantworter.');
INSERT INTO prompts (label, text) VALUES ('p_ab_enter_pin', 'Bitte geben Sie Ihre PIN ein und schließen Sie mit der Raute-Taste ab.');
INSERT INTO prompts (label, text) VALUES ('p_ab_enter_pin_more', 'Bitte geben Sie die weiteren Ziffern Ihrer PIN ein und schließen Sie mit der Raute-Taste ab.');
INSERT INTO prompts (label, text) VALUES ('p_ab_pin_not_found', 'Diese PIN ist nicht bekannt.');
INSERT INTO prompts (label, text) VALUES ('p_ab_setredirect', 'Willkommen bei Ihrem neuen Anrufbeantworter. Sie haben keine Nachrichten.');
INSERT INTO prompts (label, text) VALUES ('p_ab_nomsg', 'Sie haben keine neuen Nachrichten.');
INSERT INTO prompts (label, text) VALUES ('p_ab_youhaveonemsg', 'Sie haben eine neue Nachricht.');
INSERT INTO prompts (label, text) VALUES ('p_ab_nowplaying1msg', 'Ich spiele Ihnen die Nachricht jetzt vor.');
INSERT INTO prompts (label, text) VALUES ('p_ab_youhave', 'Sie haben');
INSERT INTO prompts (label, text) VALUES ('p_ab_more_than', 'mehr als');
INSERT INTO prompts (label, text) VALUES ('p_ab_newmsg', 'neue Nachrichten.');
INSERT INTO prompts (label, text) VALUES ('p_ab_nowplayingmsg', 'Ich spiele Ihnen die Nachrichten jetzt vor.');
INSERT INTO prompts (label, text) VALUES ('p_ab_nextmsg', 'Nächste Nachricht.');
INSERT INTO prompts (label, text) VALUES ('p_ab_received', 'Empfangen');
INSERT INTO prompts (label, text) VALUES ('p_today', 'heute');
INSERT INTO prompts (label, text) VALUES ('p_yesterday', 'gestern');
INSERT INTO prompts (label, text) VALUES ('p_den', 'den');
INSERT INTO prompts (label, text) VALUES ('p_attime', 'um');
INSERT INTO prompts (label, text) VALUES ('p_clock', 'Uhr.');
INSERT INTO prompts (label, text) VALUES ('p_ab_msg_again', 'Um die Nachricht noch einmal zu hören,');
INSERT INTO prompts (label, text) VALUES ('p_ab_msg_save', 'um die Nachricht als neu zu behalten,');
INSERT INTO prompts (label, text) VALUES ('p_ab_msg_next', 'um die Nachricht als gehört zu markieren,');
INSERT INTO prompts (label, text) VALUES ('p_ab_msg_saved', 'Die Nachricht wurde gespeichert.');
INSERT INTO prompts (label, text) VALUES ('p_ab_returntomain', 'um zum Hauptmenü zurückzukehren,');
INSERT INTO prompts (label, text) VALUES ('p_ab_press0', 'drücken Sie die Null.');
INSERT INTO prompts (label, text) VALUES ('p_ab_press1', 'drücken Sie die Eins.');
INSERT INTO prompts (label, text) VALUES ('p_ab_press2', 'drücken Sie die Zwei.');
INSERT INTO prompts (label, text) VALUES ('p_ab_press3', 'drücken Sie die Drei.');
INSERT INTO prompts (label, text) VALUES ('p_ab_invalidchoice', 'Ungültige Auswahl.');
INSERT INTO prompts (label, text) VALUES ('p_ab_mainmenu', 'Hauptmenü.');
INSERT INTO prompts (label, text) VALUES ('p_ab_hearorchangepin', 'Um Ihre PIN zu hören oder zu ändern,');
INSERT INTO prompts (label, text) VALUES ('p_ab_hearorchangegreeting', 'um Ihre Ansage zu hören oder zu ändern,');
INSERT INTO prompts (label, text) VALUES ('p_ab_recordgreeting', 'um eine Ansage aufzunehmen,');
INSERT INTO prompts (label, text) VALUES ('p_ab_relogin', 'um einen anderen Anrufbeantworter abzufragen,');
INSERT INTO prompts (label, text) VALUES ('p_ab_hangupifyouwant', 'Zum Beenden legen Sie einfach auf.');
INSERT INTO prompts (label, text) VALUES ('p_ab_yourpinis', 'Ihre PIN lautet');
INSERT INTO prompts (label, text) VALUES ('p_ab_yournewpinis', 'Ihre neue PIN lautet');
INSERT INTO prompts (label, text) VALUES ('p_ab_changepin', 'Um eine neue PIN zu erhalten,');
INSERT INTO prompts (label, text) VALUES ('p_ab_hearpinagain', 'um die PIN noch einmal zu hören,');
INSERT INTO prompts (label, text) VALUES ('p_ab_changegreeting', 'Um Ihre Ansage neu aufzunehmen,');
INSERT INTO prompts (label, text) VALUES ('p_ab_heargreeting', 'um Ihre Ansage zu hören,');
INSERT INTO prompts (label, text) VALUES ('p_ab_recordgreeting2', 'Um eine Ansage aufzunehmen,');
INSERT INTO prompts (label, text) VALUES ('p_ab_saygreeting', 'Bitte sprechen Sie Ihre Ansage nach dem Signalton. Legen Sie danach auf oder warten Sie.');
INSERT INTO prompts (label, text) VALUES ('p_ab_greetingwasrecorded', 'Ihre Ansage wurde aufgenommen.');
INSERT INTO prompts (label, text) VALUES ('p_ab_playgreeting', 'Ihre Ansage lautet:');

-- Call-back points (ringpost) and call-back (linehook).
INSERT INTO prompts (label, text) VALUES ('p_hello_callthrough', 'Willkommen beim Vermittlungssystem.');
INSERT INTO prompts (label, text) VALUES ('p_hello_callback', 'Hier ist Ihr Rückruf vom Vermittlungssystem.');
INSERT INTO prompts (label, text) VALUES ('p_enter_phone', 'Bitte geben Sie die Zielrufnummer ein und schließen Sie mit der Raute-Taste ab.');
INSERT INTO prompts (label, text) VALUES ('p_enter_pin', 'Bitte geben Sie Ihre Zugangsnummer ein und schließen Sie mit der Raute-Taste ab.');
INSERT INTO prompts (label, text) VALUES ('p_pin_wrong', 'Die Zugangsnummer ist falsch.');
INSERT INTO prompts (label, text) VALUES ('p_redial', 'Für die Wahlwiederholung drücken Sie nur die Raute-Taste.');
INSERT INTO prompts (label, text) VALUES ('p_callback_on', 'Für den Rückruf drücken Sie die Zwei und die Raute-Taste.');
INSERT INTO prompts (label, text) VALUES ('p_callback_off', 'Um den Rückruf auszuschalten, drücken Sie die Eins und die Raute-Taste.');
INSERT INTO prompts (label, text) VALUES ('p_next_callback', 'Beim nächsten Anruf werden Sie zurückgerufen.');
INSERT INTO prompts (label, text) VALUES ('p_next_no_callback', 'Beim nächsten Anruf werden Sie nicht zurückgerufen.');
INSERT INTO prompts (label, text) VALUES ('p_choice_denied', 'Diese Einstellung ist für Sie nicht möglich.');
INSERT INTO prompts (label, text) VALUES ('p_choice_forbidden', 'Der Rückruf ist für Ihre Rufnummer nicht erlaubt.');
INSERT INTO prompts (label, text) VALUES ('p_nr_cleared', 'Die Eingabe wurde gelöscht.');
INSERT INTO prompts (label, text) VALUES ('p_no_digits_entered', 'Sie haben keine Ziffern eingegeben.');
INSERT INTO prompts (label, text) VALUES ('p_other_phonenr', 'Bitte versuchen Sie eine andere Rufnummer.');
INSERT INTO prompts (label, text) VALUES ('p_phonenr_forbidden', 'Diese Rufnummer dürfen Sie nicht wählen.');
INSERT INTO prompts (label, text) VALUES ('p_system_down', 'Das System ist zurzeit nicht verfügbar.');
INSERT INTO prompts (label, text) VALUES ('p_system_denied', 'Ihre Rufnummer ist für dieses System nicht freigeschaltet.');
INSERT INTO prompts (label, text) VALUES ('p_connecting', 'Sie werden verbunden. Bitte warten Sie.');
INSERT INTO prompts (label, text) VALUES ('p_callfailed', 'Die Verbindung ist nicht zustande gekommen.');
INSERT INTO prompts (label, text) VALUES ('p_noanswer', 'Der Teilnehmer meldet sich nicht.');
INSERT INTO prompts (label, text) VALUES ('p_busy', 'Der Anschluss ist besetzt.');
INSERT INTO prompts (label, text) VALUES ('p_nophone', 'Unter dieser Rufnummer ist kein Anschluss erreichbar.');
INSERT INTO prompts (label, text) VALUES ('p_numberwrong', 'Die Rufnummer ist falsch.');
INSERT INTO prompts (label, text) VALUES ('p_nofreeline', 'Zurzeit ist keine Leitung frei.');
