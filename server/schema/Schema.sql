-- The tables of the Tessaron database, in SQL Server's dialect; the database layer translates
-- each statement for SQLite or PostgreSQL. Names compare without regard to case (A-Z), so a
-- unique key refuses a second name that differs only in case. Statements end with ';' at the end
-- of a line.

-- Organisation
CREATE TABLE SYS_BPS_USERS (
  USER_Account nvarchar(100) NOT NULL UNIQUE,
  USER_HRID nvarchar(50) NULL,
  USER_PWD nvarchar(255) NULL,
  USER_DspName nvarchar(100) NULL,
  USER_Email nvarchar(255) NULL,
  USER_Tel nvarchar(50) NULL,
  USER_Mb nvarchar(50) NULL,
  USER_Fax nvarchar(50) NULL,
  USER_JoinDate datetime NULL,
  USER_CostCenter nvarchar(50) NULL,
  USER_LocationCode nvarchar(50) NULL,
  USER_Language nvarchar(10) NULL,
  USER_IsOut bit NOT NULL DEFAULT (0),
  USER_PostConfirm bit NOT NULL DEFAULT (0),
  USER_ProcessConfirm bit NOT NULL DEFAULT (0),
  USER_ForwardConfirm bit NOT NULL DEFAULT (0),
  USER_RecedeConfirm bit NOT NULL DEFAULT (0),
  USER_Delete bit NOT NULL DEFAULT (0),
  USER_DataAccess int NOT NULL DEFAULT (0),
  USER_Agent nvarchar(100) NULL
);

CREATE TABLE SYS_BPS_GROUPS (
  GROUP_Name nvarchar(100) NOT NULL UNIQUE,
  GROUP_Parent nvarchar(100) NULL,
  GROUP_Type nvarchar(100) NULL
);
CREATE INDEX IX_GROUPS_Parent ON SYS_BPS_GROUPS (GROUP_Parent);

CREATE TABLE SYS_BPS_GPLDLNK (
  GPLD_Group nvarchar(100) NOT NULL,
  GPLD_JobTitle nvarchar(100) NOT NULL,
  GPLD_User nvarchar(100) NOT NULL,
  GPLD_IsPrimTitle bit NOT NULL DEFAULT (0),
  GPLD_Ord int NOT NULL DEFAULT (0)
);
CREATE INDEX IX_GPLDLNK_Group ON SYS_BPS_GPLDLNK (GPLD_Group);
CREATE INDEX IX_GPLDLNK_User ON SYS_BPS_GPLDLNK (GPLD_User);

CREATE TABLE SYS_BPS_GPMEMLNK (
  GPMEM_Group nvarchar(100) NOT NULL,
  GPMEM_User nvarchar(100) NOT NULL,
  GPMEM_IsPrimTerm bit NOT NULL DEFAULT (0)
);
CREATE INDEX IX_GPMEMLNK_Group ON SYS_BPS_GPMEMLNK (GPMEM_Group);
CREATE INDEX IX_GPMEMLNK_User ON SYS_BPS_GPMEMLNK (GPMEM_User);

CREATE TABLE SYS_BPS_ROLES (
  ROLE_NAME nvarchar(100) NOT NULL UNIQUE
);

CREATE TABLE SYS_BPS_USERELEMENTS (
  UE_Cat nvarchar(50) NOT NULL,
  UE_CatSPM1 nvarchar(255) NULL,
  UE_CatSPM2 nvarchar(255) NULL,
  UE_CatSPM3 nvarchar(255) NULL,
  UE_CatSPM4 nvarchar(255) NULL,
  UE_UserType int NOT NULL DEFAULT (1),
  UE_SPM1 nvarchar(255) NULL,
  UE_SPM2 nvarchar(255) NULL,
  UE_SPM3 nvarchar(255) NULL,
  UE_RelType int NOT NULL DEFAULT (2),
  UE_RelSPM1 nvarchar(255) NULL,
  UE_Flag int NOT NULL DEFAULT (7),
  UE_Ord int NOT NULL DEFAULT (0)
);
CREATE INDEX IX_USERELEMENTS_Owner ON SYS_BPS_USERELEMENTS (UE_Cat, UE_CatSPM1, UE_CatSPM2);

CREATE TABLE SYS_BPS_SYSSETTINGS (
  SETTING_CODE int NOT NULL PRIMARY KEY,
  SETTING_DESC nvarchar(255) NULL,
  SETTING_VALUE ntext NULL
);

-- Definitions
CREATE TABLE SYS_BPS_WFCATS (
  WFCAT_Order int IDENTITY(1,1) PRIMARY KEY,
  WFCAT_Name nvarchar(100) NOT NULL UNIQUE
);

CREATE TABLE SYS_BPS_WFS (
  WF_Name nvarchar(100) NOT NULL,
  WF_Cat nvarchar(100) NOT NULL,
  WF_Creator nvarchar(100) NULL,
  WF_Created datetime NULL,
  WF_Modifier nvarchar(100) NULL,
  WF_Modifyed datetime NULL,
  WF_Active bit NOT NULL DEFAULT (1),
  CONSTRAINT UQ_WFS_Name UNIQUE (WF_Cat, WF_Name)
);
-- The workflows in the order they were created (the order of the workflows' cache): the place of
-- a new or renamed workflow's row is found in this index instead of by reading the table.
CREATE INDEX IX_WFS_Created ON SYS_BPS_WFS (WF_Created, WF_Cat, WF_Name);

CREATE TABLE SYS_BPS_NODES (
  NODE_WfCatName nvarchar(100) NOT NULL,
  NODE_WfName nvarchar(100) NOT NULL,
  NODE_NodeName nvarchar(100) NOT NULL,
  NODE_NodeType int NOT NULL DEFAULT (-1),
  NODE_x int NOT NULL DEFAULT (0),
  NODE_y int NOT NULL DEFAULT (0),
  NODE_cx int NOT NULL DEFAULT (0),
  NODE_cy int NOT NULL DEFAULT (0),
  NODE_FormCatName nvarchar(100) NULL,
  NODE_ShapeName nvarchar(100) NULL,
  NODE_RecpPolicy int NOT NULL DEFAULT (1),
  NODE_EN_Enable bit NOT NULL DEFAULT (0),
  NODE_ENN_Enable bit NOT NULL DEFAULT (0),
  NODE_ENH_Enable bit NOT NULL DEFAULT (0),
  NODE_ENE_Enable bit NOT NULL DEFAULT (0),
  NODE_ENN_From nvarchar(100) NULL,
  NODE_ENH_From nvarchar(100) NULL,
  NODE_ENE_From nvarchar(100) NULL,
  NODE_ENN_Every nvarchar(100) NULL,
  NODE_ENH_Every nvarchar(100) NULL,
  NODE_ENE_Every nvarchar(100) NULL,
  NODE_EP_Enable bit NOT NULL DEFAULT (0),
  NODE_EP_Hours nvarchar(100) NULL DEFAULT (N'8'),
  NODE_EP_ProcType int NOT NULL DEFAULT (1),
  NODE_EP_AutoProcActName nvarchar(100) NULL,
  NODE_Flag int NOT NULL DEFAULT (126),
  NODE_SPM1 nvarchar(1000) NULL,
  NODE_SPM2 nvarchar(1000) NULL,
  NODE_SPM3 nvarchar(1000) NULL,
  NODE_SPM4 nvarchar(1000) NULL,
  NODE_SPM5 nvarchar(1000) NULL,
  NODE_TPM1 ntext NULL
);
CREATE INDEX IX_NODES_Workflow ON SYS_BPS_NODES (NODE_WfCatName, NODE_WfName);

CREATE TABLE SYS_BPS_ACTIONS (
  ACT_WfCatName nvarchar(100) NOT NULL,
  ACT_WfName nvarchar(100) NOT NULL,
  ACT_NodeName nvarchar(100) NOT NULL,
  ACT_ActionName nvarchar(100) NOT NULL,
  ACT_GotoEndAsReject bit NOT NULL DEFAULT (0),
  ACT_Auth bit NOT NULL DEFAULT (0),
  ACT_Memo bit NOT NULL DEFAULT (0),
  ACT_Order int NOT NULL DEFAULT (0)
);
CREATE INDEX IX_ACTIONS_Node ON SYS_BPS_ACTIONS (ACT_WfCatName, ACT_WfName, ACT_NodeName);

CREATE TABLE SYS_BPS_LINKS (
  LINK_WfCatName nvarchar(100) NOT NULL,
  LINK_WfName nvarchar(100) NOT NULL,
  LINK_FromNodeName nvarchar(100) NOT NULL,
  LINK_FromActionName nvarchar(100) NULL,
  LINK_ToNodeName nvarchar(100) NOT NULL,
  LINK_AutoPath bit NOT NULL DEFAULT (1),
  LINK_Path ntext NULL,
  LINK_UseInitiatorFilter bit NOT NULL DEFAULT (0),
  LINK_UseCond bit NOT NULL DEFAULT (0),
  LINK_CondExpress ntext NULL,
  LINK_CondDisplay ntext NULL,
  LINK_Order int NOT NULL DEFAULT (0),
  LINK_Break bit NOT NULL DEFAULT (0),
  LINK_TextRelayPoint int NOT NULL DEFAULT (-2)
);
CREATE INDEX IX_LINKS_Workflow ON SYS_BPS_LINKS (LINK_WfCatName, LINK_WfName);

CREATE TABLE SYS_BPS_SCHEMAS (
  SCHEMA_Name nvarchar(100) NOT NULL UNIQUE,
  SCHEMA_Desc nvarchar(255) NULL,
  SCHEMA_Cycle nvarchar(20) NULL,
  SCHEMA_LPM1 int NOT NULL DEFAULT (-1),
  SCHEMA_LPM2 int NOT NULL DEFAULT (-1),
  SCHEMA_LPM3 int NOT NULL DEFAULT (-1),
  SCHEMA_LPM4 int NOT NULL DEFAULT (-1),
  SCHEMA_LPM5 int NOT NULL DEFAULT (-1),
  SCHEMA_LPM6 int NOT NULL DEFAULT (-1),
  SCHEMA_StartDt datetime NULL,
  SCHEMA_WFCat nvarchar(100) NULL,
  SCHEMA_WFName nvarchar(100) NULL,
  SCHEMA_Priority int NOT NULL DEFAULT (0),
  SCHEMA_Active bit NOT NULL DEFAULT (1),
  SCHEMA_LastInstance datetime NULL
);

CREATE TABLE SYS_BPS_FORMPUBLISH (
  PUBLISH_Form nvarchar(100) NOT NULL UNIQUE,
  PUBLISH_ActiveVer int NOT NULL DEFAULT (0)
);

-- Instances
CREATE TABLE SYS_INST_TASKS (
  TASK_ID int IDENTITY(1,1) PRIMARY KEY,
  TASK_WfCat nvarchar(100) NOT NULL,
  TASK_WfName nvarchar(100) NOT NULL,
  TASK_Enable bit NOT NULL DEFAULT (1),
  TASK_Finished bit NOT NULL DEFAULT (0),
  TASK_ApproveReject int NOT NULL DEFAULT (0),
  TASK_Status int NOT NULL DEFAULT (0),
  TASK_Initiator nvarchar(100) NULL,
  TASK_CreateTime datetime NOT NULL DEFAULT (getdate()),
  TASK_FinishTime datetime NULL,
  TASK_Priority int NOT NULL DEFAULT (0),
  TASK_Name nvarchar(255) NULL,
  TASK_OPUID nvarchar(100) NULL,
  TASK_OPTime datetime NULL
);
-- A user's own tasks, and whether a task names an initiator.
CREATE INDEX IX_TASKS_Initiator ON SYS_INST_TASKS (TASK_Initiator);
-- The finished tasks by creation, and by initiator and creation: the statistics' history of a
-- period, and of a few initiators in a period (SQLite takes the second only when it answers more
-- of the condition). An open task is in neither, so that a start writes nothing here and the end
-- of a task only adds its entries.
CREATE INDEX IX_TASKS_FinishedByCreation ON SYS_INST_TASKS (TASK_CreateTime)
  WHERE TASK_Finished = 1;
CREATE INDEX IX_TASKS_FinishedByInitiator ON SYS_INST_TASKS (TASK_Initiator, TASK_CreateTime)
  WHERE TASK_Finished = 1;

CREATE TABLE SYS_INST_PRCS (
  PRC_ID int IDENTITY(1,1) PRIMARY KEY,
  PRC_TaskID int NOT NULL,
  PRC_IsShareProc bit NOT NULL DEFAULT (0),
  PRC_IsRecedeProc bit NOT NULL DEFAULT (0),
  PRC_Type int NOT NULL DEFAULT (0),
  PRC_NodeName nvarchar(100) NOT NULL,
  PRC_SelActName nvarchar(100) NULL,
  PRC_ProcUser nvarchar(100) NULL,
  PRC_RecvTime datetime NULL,
  PRC_OpenTime datetime NULL,
  PRC_ProcTime datetime NULL,
  PRC_Finished bit NOT NULL DEFAULT (0),
  PRC_Note ntext NULL,
  PRC_LastNotifyTime datetime NULL,
  PRC_NotifyCount int NOT NULL DEFAULT (0),
  PRC_ExpireNotifyFrom datetime NULL,
  PRC_NotifyEvery real NULL,
  PRC_ExpireProcFrom datetime NULL,
  PRC_FormFile nvarchar(255) NULL
);
CREATE INDEX IX_PRCS_Task ON SYS_INST_PRCS (PRC_TaskID);
-- A handler's steps in a task, and the open one among them, are found without reading other
-- handlers' steps, the handler's other tasks or a long history of the task. Finishing a step
-- moves its entry only within its task's entries; a step without a handler (an automatic or an
-- untaken shared one) is not in it.
CREATE INDEX IX_PRCS_ByHandler ON SYS_INST_PRCS (PRC_ProcUser, PRC_TaskID, PRC_Finished)
  WHERE PRC_ProcUser IS NOT NULL;
-- A handler's open steps in the work lists' order: a page of a long queue is read from its place
-- in the index. Finished steps are not in it: the lists never ask for them, and a processed step
-- then only leaves the index.
CREATE INDEX IX_PRCS_OpenQueue ON SYS_INST_PRCS (PRC_ProcUser, PRC_IsRecedeProc, PRC_RecvTime,
  PRC_ID) WHERE PRC_Finished = 0;
-- The open steps with a deadline, for the timer: a step without one, and a step once finished,
-- writes nothing here.
CREATE INDEX IX_PRCS_Deadline ON SYS_INST_PRCS (PRC_ExpireProcFrom)
  WHERE PRC_Finished = 0 AND PRC_ExpireProcFrom IS NOT NULL;

CREATE TABLE SYS_INST_PRCLNKS (
  PL_LinkID int IDENTITY(1,1) PRIMARY KEY,
  PL_TaskID int NOT NULL,
  PL_ProcIDFrom int NULL,
  PL_ProcIDTo int NULL,
  PL_SPM1 nvarchar(100) NULL
);
-- The links that wait at a join are found by their marker without reading the task's others.
CREATE INDEX IX_PRCLNKS_Task ON SYS_INST_PRCLNKS (PL_TaskID, PL_SPM1);

CREATE TABLE SYS_INST_SHARE (
  SHARE_ID int IDENTITY(1,1) PRIMARY KEY,
  SHARE_TaskID int NOT NULL,
  SHARE_ProcID int NOT NULL,
  SHARE_User nvarchar(100) NOT NULL
);
CREATE INDEX IX_SHARE_Proc ON SYS_INST_SHARE (SHARE_ProcID);
CREATE INDEX IX_SHARE_User ON SYS_INST_SHARE (SHARE_User);

-- Tallies kept in the same transaction as the rows they count.
-- The open steps of each handler (pending, sent back) and the open shared steps offered to each
-- user that nobody has taken yet: a page of a long queue is counted without reading the queue.
-- The database's triggers keep the counts (tessaron-createdb --rebuild-statistics recounts them).
-- A user's counts are the sums over the user's rows: on PostgreSQL each connection adds to a slot
-- of its own (its process id modulo 128), so that transactions writing the same handler's steps
-- at once never wait on one row; SQLite's one writer keeps slot 0.
CREATE TABLE SYS_INST_QUEUES (
  QUEUE_User nvarchar(100) NOT NULL,
  QUEUE_Slot int NOT NULL DEFAULT (0),
  QUEUE_Pending int NOT NULL DEFAULT (0),
  QUEUE_Recede int NOT NULL DEFAULT (0),
  QUEUE_Shared int NOT NULL DEFAULT (0)
);
CREATE UNIQUE INDEX UX_QUEUES_UserSlot ON SYS_INST_QUEUES (QUEUE_User, QUEUE_Slot);

-- The statistics of finished tasks per workflow, initiator and month of the task's creation:
-- kind 0 the tasks themselves (minutes from creation to finish), kind 1 their processing steps,
-- kind 2 their other steps (minutes from receipt to processing), each per node and handler.
-- Count is every row, Timed the rows with both times, Minutes their sum and Longest their
-- maximum, Overdue the steps processed after their deadline (for kind 0: the tasks with such a
-- step). Written with every write that finishes, reopens or deletes a task or one of its steps.
-- The same without the initiator (read when a reader's permission does not depend on it), and
-- without initiator and handler (the per-workflow and per-node lists), so that a list costs what
-- its workflows, months and nodes hold, however many people start and handle the tasks.
CREATE TABLE SYS_INST_STATS (
  STAT_WfCat nvarchar(100) NOT NULL,
  STAT_WfName nvarchar(100) NOT NULL,
  STAT_Initiator nvarchar(100) NULL,
  STAT_Month int NOT NULL,
  STAT_Kind int NOT NULL,
  STAT_Node nvarchar(100) NOT NULL,
  STAT_Handler nvarchar(100) NULL,
  STAT_Count int NOT NULL DEFAULT (0),
  STAT_Timed int NOT NULL DEFAULT (0),
  STAT_Minutes bigint NOT NULL DEFAULT (0),
  STAT_Longest int NULL,
  STAT_Overdue int NOT NULL DEFAULT (0)
);
-- By initiator and kind within a workflow: a reader whose permission depends on the initiator
-- reads the rows of the initiators it may see, not those of everybody, and the per-workflow list
-- reads their task rows only, not those of every node and handler.
CREATE INDEX IX_STATS_Key ON SYS_INST_STATS (STAT_WfCat, STAT_WfName, STAT_Initiator, STAT_Kind,
  STAT_Month, STAT_Node);
-- One row per key at every level: two writers that make a bucket's first row at once conflict
-- instead of making two rows that would each count every later task, and a finishing task adds to
-- a bucket by one insert that updates the row the key names (ON CONFLICT). A NULL key value is one
-- value here (COALESCE), kept apart from an empty text (IS NULL); texts compare without regard to
-- case (lower), as the columns do.
CREATE UNIQUE INDEX UX_STATS_Key ON SYS_INST_STATS (STAT_WfCat, STAT_WfName, STAT_Month,
  STAT_Node, STAT_Kind, lower(COALESCE(STAT_Initiator, N'')), (STAT_Initiator IS NULL),
  lower(COALESCE(STAT_Handler, N'')), (STAT_Handler IS NULL));
CREATE TABLE SYS_INST_STATS_HANDLERS (
  STAT_WfCat nvarchar(100) NOT NULL,
  STAT_WfName nvarchar(100) NOT NULL,
  STAT_Month int NOT NULL,
  STAT_Kind int NOT NULL,
  STAT_Node nvarchar(100) NOT NULL,
  STAT_Handler nvarchar(100) NULL,
  STAT_Count int NOT NULL DEFAULT (0),
  STAT_Timed int NOT NULL DEFAULT (0),
  STAT_Minutes bigint NOT NULL DEFAULT (0),
  STAT_Longest int NULL,
  STAT_Overdue int NOT NULL DEFAULT (0)
);
CREATE INDEX IX_STATS_HANDLERS_Key ON SYS_INST_STATS_HANDLERS (STAT_WfCat, STAT_WfName,
  STAT_Node, STAT_Month, STAT_Handler);
CREATE UNIQUE INDEX UX_STATS_HANDLERS_Key ON SYS_INST_STATS_HANDLERS (STAT_WfCat, STAT_WfName,
  STAT_Node, STAT_Month, STAT_Kind, lower(COALESCE(STAT_Handler, N'')), (STAT_Handler IS NULL));
CREATE TABLE SYS_INST_STATS_NODES (
  STAT_WfCat nvarchar(100) NOT NULL,
  STAT_WfName nvarchar(100) NOT NULL,
  STAT_Month int NOT NULL,
  STAT_Kind int NOT NULL,
  STAT_Node nvarchar(100) NOT NULL,
  STAT_Count int NOT NULL DEFAULT (0),
  STAT_Timed int NOT NULL DEFAULT (0),
  STAT_Minutes bigint NOT NULL DEFAULT (0),
  STAT_Longest int NULL,
  STAT_Overdue int NOT NULL DEFAULT (0)
);
CREATE UNIQUE INDEX IX_STATS_NODES_Key ON SYS_INST_STATS_NODES (STAT_WfCat, STAT_WfName, STAT_Kind,
  STAT_Month, STAT_Node);
-- Per node and day (STAT_Day 20240920 for 20 September 2024): the first, partial month of a
-- period is read from here but for its first day.
CREATE TABLE SYS_INST_STATS_DAYS (
  STAT_WfCat nvarchar(100) NOT NULL,
  STAT_WfName nvarchar(100) NOT NULL,
  STAT_Day int NOT NULL,
  STAT_Kind int NOT NULL,
  STAT_Node nvarchar(100) NOT NULL,
  STAT_Count int NOT NULL DEFAULT (0),
  STAT_Timed int NOT NULL DEFAULT (0),
  STAT_Minutes bigint NOT NULL DEFAULT (0),
  STAT_Longest int NULL,
  STAT_Overdue int NOT NULL DEFAULT (0)
);
CREATE UNIQUE INDEX IX_STATS_DAYS_Key ON SYS_INST_STATS_DAYS (STAT_WfCat, STAT_WfName, STAT_Kind,
  STAT_Day, STAT_Node);
-- Per node, day and hour of the day (0-23): the first, partial day of a period is read from here
-- but for its first hour, so that the steps read for a period stay within an hour of tasks.
CREATE TABLE SYS_INST_STATS_HOURS (
  STAT_WfCat nvarchar(100) NOT NULL,
  STAT_WfName nvarchar(100) NOT NULL,
  STAT_Day int NOT NULL,
  STAT_Hour int NOT NULL,
  STAT_Kind int NOT NULL,
  STAT_Node nvarchar(100) NOT NULL,
  STAT_Count int NOT NULL DEFAULT (0),
  STAT_Timed int NOT NULL DEFAULT (0),
  STAT_Minutes bigint NOT NULL DEFAULT (0),
  STAT_Longest int NULL,
  STAT_Overdue int NOT NULL DEFAULT (0)
);
CREATE UNIQUE INDEX IX_STATS_HOURS_Key ON SYS_INST_STATS_HOURS (STAT_WfCat, STAT_WfName,
  STAT_Kind, STAT_Day, STAT_Hour, STAT_Node);
-- Per node and handler by day, and by day and hour of the day, the steps only: the first, partial
-- month of a period is read from here but for its first hour, as the per-node one is.
CREATE TABLE SYS_INST_STATS_HANDLER_DAYS (
  STAT_WfCat nvarchar(100) NOT NULL,
  STAT_WfName nvarchar(100) NOT NULL,
  STAT_Day int NOT NULL,
  STAT_Kind int NOT NULL,
  STAT_Node nvarchar(100) NOT NULL,
  STAT_Handler nvarchar(100) NULL,
  STAT_Count int NOT NULL DEFAULT (0),
  STAT_Timed int NOT NULL DEFAULT (0),
  STAT_Minutes bigint NOT NULL DEFAULT (0),
  STAT_Longest int NULL,
  STAT_Overdue int NOT NULL DEFAULT (0)
);
CREATE UNIQUE INDEX UX_STATS_HANDLER_DAYS_Key ON SYS_INST_STATS_HANDLER_DAYS (STAT_WfCat,
  STAT_WfName, STAT_Node, STAT_Day, STAT_Kind, lower(COALESCE(STAT_Handler, N'')),
  (STAT_Handler IS NULL));
CREATE TABLE SYS_INST_STATS_HANDLER_HOURS (
  STAT_WfCat nvarchar(100) NOT NULL,
  STAT_WfName nvarchar(100) NOT NULL,
  STAT_Day int NOT NULL,
  STAT_Hour int NOT NULL,
  STAT_Kind int NOT NULL,
  STAT_Node nvarchar(100) NOT NULL,
  STAT_Handler nvarchar(100) NULL,
  STAT_Count int NOT NULL DEFAULT (0),
  STAT_Timed int NOT NULL DEFAULT (0),
  STAT_Minutes bigint NOT NULL DEFAULT (0),
  STAT_Longest int NULL,
  STAT_Overdue int NOT NULL DEFAULT (0)
);
CREATE UNIQUE INDEX UX_STATS_HANDLER_HOURS_Key ON SYS_INST_STATS_HANDLER_HOURS (STAT_WfCat,
  STAT_WfName, STAT_Node, STAT_Day, STAT_Hour, STAT_Kind, lower(COALESCE(STAT_Handler, N'')),
  (STAT_Handler IS NULL));
-- Per initiator and node over the whole history, without month and handler: a reader whose
-- permission depends on the initiator reads one row per initiator it may see and node for the
-- per-workflow and per-node lists of every month, however long the history. Its STAT_Longest
-- stays NULL.
CREATE TABLE SYS_INST_STATS_INITIATORS (
  STAT_WfCat nvarchar(100) NOT NULL,
  STAT_WfName nvarchar(100) NOT NULL,
  STAT_Initiator nvarchar(100) NULL,
  STAT_Kind int NOT NULL,
  STAT_Node nvarchar(100) NOT NULL,
  STAT_Count int NOT NULL DEFAULT (0),
  STAT_Timed int NOT NULL DEFAULT (0),
  STAT_Minutes bigint NOT NULL DEFAULT (0),
  STAT_Longest int NULL,
  STAT_Overdue int NOT NULL DEFAULT (0)
);
CREATE INDEX IX_STATS_INITIATORS_Key ON SYS_INST_STATS_INITIATORS (STAT_WfCat, STAT_WfName,
  STAT_Initiator, STAT_Kind, STAT_Node);
CREATE UNIQUE INDEX UX_STATS_INITIATORS_Key ON SYS_INST_STATS_INITIATORS (STAT_WfCat, STAT_WfName,
  STAT_Kind, STAT_Node, lower(COALESCE(STAT_Initiator, N'')), (STAT_Initiator IS NULL));
-- The finished tasks whose rows the summary does not hold yet: the statistics read them from the
-- history beside the summary, and once a few dozen wait, the write that adds one folds them all
-- into the summary at once.
CREATE TABLE SYS_INST_STATS_PENDING (
  PEND_TaskID integer NOT NULL PRIMARY KEY
);
-- The accounts of tasks' initiators that no user holds now, or only a user marked deleted, kept by
-- triggers on the tasks and the users (it may keep an account no task names any more, never one
-- of a user not marked deleted): a reader allowed every user as initiator reads the summary's
-- levels without initiator less the rows of these initiators.
CREATE TABLE SYS_INST_GONE_INITIATORS (
  GONE_Account nvarchar(100) NOT NULL PRIMARY KEY
);
